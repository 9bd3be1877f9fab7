#include "station/signinanswer.h"

#include "common/func.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QVariant>

#include <stdexcept>

namespace tarnwick {

namespace {

// A string gives its content, a number its text; anything else (or no value) is malformed.
QString textOf(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // A whole number arrives as LongLong and is written from its 64-bit value, so digits
        // beyond a double's 53-bit precision are kept; other numbers get the shortest text that
        // reads back the same.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return QString::number(number.toLongLong());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (value.isUndefined())
        throw std::runtime_error("sign-in answer lacks \"" + key.toStdString() + "\"");
    throw std::runtime_error("sign-in answer has no text in \"" + key.toStdString() + "\"");
}

// Keeps the low 32 bits and drops the rest instead of clamping: 4294967297 becomes 1.
qint32 low32(qint64 value) {
    return static_cast<qint32>(static_cast<quint32>(value));
}

} // namespace

SignInOutcome ApplySignInAnswer(const QByteArray& body, const QString& id, TStationFields& fields) {
    // The service may put a code-page byte into a message; such a byte must not cost the sign-in,
    // so the text is decoded first, each invalid sequence becoming U+FFFD.
    const QByteArray text = QString::fromUtf8(body).toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("sign-in answer is not JSON: " + error.errorString().toStdString());
    if (!doc.isObject())
        throw std::runtime_error("sign-in answer is not a JSON object");
    const QJsonObject answer = doc.object();

    const qint64 results = ToInt64(textOf(answer, QStringLiteral("results")));
    const qint64 records = ToInt64(textOf(answer, QStringLiteral("records")));
    // The text is not used; the call is here because textOf throws when the key is missing, which
    // makes such an answer malformed even when both counts are good.
    textOf(answer, QStringLiteral("returnmsg"));
    if (results <= 0 || records <= 0)
        return SignInOutcome::Refused;

    // Looked at only after the counts, so a refusal needs no "rows" at all.
    const QJsonValue rows = answer.value(QStringLiteral("rows"));
    if (!rows.isArray())
        throw std::runtime_error("sign-in answer has no \"rows\" array");
    for (const QJsonValue& rowValue : rows.toArray()) {
        if (!rowValue.isObject())
            throw std::runtime_error("sign-in answer has a row that is not an object");
        const QJsonObject row = rowValue.toObject();
        fields.FUserId = id;
        fields.FSmartPhone = TrimText(textOf(row, QStringLiteral("smartphone")));
        fields.FLoginLevel = low32(ToInt64(textOf(row, QStringLiteral("joinlevel"))));
        fields.FCenterId = TrimText(textOf(row, QStringLiteral("center_id")));
        fields.FDbIp = TrimText(textOf(row, QStringLiteral("center_server")));
        const qint32 port = low32(ToInt64(textOf(row, QStringLiteral("center_db_port"))));
        // The zero test comes after the cut to 32 bits, so 4294967296 gives 3050 just as 0 does.
        fields.FDbPort = port == 0 ? 3050 : port;
    }
    return SignInOutcome::SignedIn;
}

} // namespace tarnwick
