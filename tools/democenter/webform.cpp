#include "tools/democenter/webform.h"

#include "tools/democenter/demodata.h"

namespace democenter {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<QByteArray> decodeComponent(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '+') {
            out.append(' ');
        } else if (c == '%') {
            // Both digits must lie inside the text: in "%4" the test is 0 + 2 >= 2 and fails the
            // form, in "%41" it is 2 >= 3 and decoding goes on.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text.at(i + 1));
            const int lo = hexValue(text.at(i + 2));
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "%4A" gives 4 * 16 + 10 = 74, the byte "J". Bytes stay raw here; reading them as
            // UTF-8 is left to the caller.
            out.append(char(hi * 16 + lo));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

// The one value of name; nullopt when missing or given twice (which one would count is unclear).
std::optional<QByteArray> single(const FormItems& form, const QByteArray& name) {
    std::optional<QByteArray> found;
    for (const auto& [key, value] : form) {
        if (key != name)
            continue;
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

} // namespace

std::optional<FormItems> decodeForm(const QByteArray& body) {
    FormItems items;
    if (body.isEmpty())
        return items;
    // Splitting comes before decoding, so "%26" or "%3D" inside a value stays data. An empty item,
    // as in "a=1&&b=2", becomes a pair of empty name and empty value.
    for (const QByteArray& item : body.split('&')) {
        const qsizetype eq = item.indexOf('=');
        // Only the first "=" divides: "a=b=c" gives "a" and "b=c". An item without "=" is a name
        // with an empty value.
        const auto name = decodeComponent(eq < 0 ? item : item.left(eq));
        const auto value = decodeComponent(eq < 0 ? QByteArray() : item.mid(eq + 1));
        if (!name || !value)
            return std::nullopt;
        items.append({*name, *value});
    }
    return items;
}

QString dayCode(const QDate& date, qint64 addend) {
    // 5 March 2024 gives 20240305, and with addend 7 the code is "20240312". The addend goes onto
    // the number and not onto the date, so 20240131 plus 1 is 20240132.
    const qint64 digits = qint64(date.year()) * 10000 + date.month() * 100 + date.day();
    return QString::number(digits + addend);
}

SignInVerdict checkSignIn(const FormItems& form, const QString& expectedDayCode) {
    const auto key1 = single(form, "key1");
    const auto key2 = single(form, "key2");
    const auto id = single(form, "param1");
    const auto password = single(form, "param2");
    // A field given twice counts as missing. Fields with other names are ignored.
    if (!key1 || !key2 || !id || !password)
        return {-1, QStringLiteral("refused: key1, key2, param1 and param2 must each be given once")};
    if (*key1 != "companylogin")
        return {-1, QStringLiteral("refused: key1 is not companylogin")};
    if (*key2 != expectedDayCode.toLatin1())
        return {-1, QStringLiteral("refused: wrong day code")};
    const QString idText = QString::fromUtf8(*id);
    const QString passwordText = QString::fromUtf8(*password);
    for (std::size_t i = 0; i < kDemoAccounts.size(); ++i) {
        const DemoAccount& account = kDemoAccounts[i];
        // ID and password must match in the same entry; its index is what the caller uses to find
        // the account again.
        if (idText == QString::fromUtf8(account.id) && passwordText == QString::fromUtf8(account.password))
            return {int(i), QString()};
    }
    return {-1, QStringLiteral("refused: unknown ID or wrong password")};
}

} // namespace democenter
