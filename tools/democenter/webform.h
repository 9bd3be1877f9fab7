#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What the sign-in service reads from a request: the URL-encoded form and the day code.
namespace democenter {

using FormItems = QList<QPair<QByteArray, QByteArray>>;

// Splits an application/x-www-form-urlencoded body at "&" and "=", turning "+" into a blank and
// "%XX" into its byte. nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<FormItems> decodeForm(const QByteArray& body);

// The day code for date: its digits YYYYMMDD as a number plus addend, in decimal.
QString dayCode(const QDate& date, qint64 addend);

struct SignInVerdict {
    int accountIndex = -1; // into kDemoAccounts; -1: refused
    QString reason;        // why it was refused, for the answer's "returnmsg"
};

// Checks the form as a station sends it: "key1" is "companylogin", "key2" the expected day code,
// "param1"/"param2" (UTF-8) one demo account's ID and password.
SignInVerdict checkSignIn(const FormItems& form, const QString& expectedDayCode);

} // namespace democenter
