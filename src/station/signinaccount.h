#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// The account remembered in "tarnwick.ini" ([USER] ID and PW), enciphered with AccountCipher
// under the deployment's pass phrase. With an empty pass phrase nothing is remembered or read.
struct RememberedAccount {
    QString id;
    QString password;
};

// The plain ID and password for the sign-in dialog from the stored values. A value that cannot
// be deciphered stays empty, and so does the password when the ID failed.
RememberedAccount ReadRememberedAccount(const QString& loginId, const QString& loginPass, const QString& passPhrase,
                                        const QByteArray& codePage);

// The values to store after a sign-in: the enciphered ID, and the enciphered password only when
// savePass is on. Both are empty when either cannot be enciphered or the pass phrase is empty.
RememberedAccount StoredAccountValues(const QString& id, const QString& password, bool savePass,
                                      const QString& passPhrase, const QByteArray& codePage);

// Writes StoredAccountValues into [USER] of the ini file at iniPath, keeping its other lines.
// Throws std::runtime_error when the file cannot be written.
void RememberAccount(const QString& iniPath, const QString& id, const QString& password, bool savePass,
                     const QString& passPhrase, const QByteArray& codePage);

} // namespace tarnwick
