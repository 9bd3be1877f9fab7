#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace tarnwick {

// One item of a URL-encoded form: the name goes out as it stands, the value encoded.
struct FormItem {
    QByteArray name;
    QString value;
};

// UTF-8, then byte by byte: A-Z a-z 0-9 - . _ as they are, a blank as "+", any other byte as
// %XX in upper case.
QByteArray EncodeFormValue(const QString& value);

// name=value items joined by "&", in the given order.
QByteArray EncodeForm(const QList<FormItem>& items);

// The date of moment as YYYYMMDD read as a number, plus the addend agreed with the service.
qint64 DayCode(const QDateTime& moment, qint64 addend);

// The sign-in form: key1, key2, param1, param2, param6 in that order. id and password are
// expected trimmed already.
QByteArray BuildSignInBody(const QString& id, const QString& password, const QString& localIp, qint64 dayCode);

} // namespace tarnwick
