#include "station/signinform.h"

#include "common/func.h"

namespace tarnwick {

QByteArray EncodeFormValue(const QString& value) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : value.toUtf8()) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and b >> 4
        // would index before the table.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_') {
            out.append(ch);
        } else if (b == ' ') {
            out.append('+');
        } else {
            out.append('%');
            // High half first: "é" is the bytes C3 A9 in UTF-8 and goes out as %C3%A9.
            out.append(hex[b >> 4]);
            out.append(hex[b & 0x0F]);
        }
    }
    return out;
}

QByteArray EncodeForm(const QList<FormItem>& items) {
    QByteArray out;
    for (const FormItem& item : items) {
        // Names go out unencoded, so a name must not contain "&", "=" or other reserved
        // characters.
        if (!out.isEmpty())
            out.append('&');
        out.append(item.name);
        out.append('=');
        out.append(EncodeFormValue(item.value));
    }
    return out;
}

qint64 DayCode(const QDateTime& moment, qint64 addend) {
    return ToInt64(DateText(QString(), moment)) + addend;
}

QByteArray BuildSignInBody(const QString& id, const QString& password, const QString& localIp, qint64 dayCode) {
    return EncodeForm({
        {"key1", QStringLiteral("companylogin")},
        {"key2", QString::number(dayCode)},
        {"param1", id},
        {"param2", password},
        {"param6", localIp},
    });
}

} // namespace tarnwick
