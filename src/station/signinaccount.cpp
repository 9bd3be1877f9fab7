#include "station/signinaccount.h"

#include "common/codepage.h"
#include "settings/inifile.h"
#include "station/accountcipher.h"

#include <exception>

namespace tarnwick {

RememberedAccount ReadRememberedAccount(const QString& loginId, const QString& loginPass, const QString& passPhrase,
                                        const QByteArray& codePage) {
    RememberedAccount account;
    if (passPhrase.isEmpty())
        return account;
    try {
        const AccountCipher cipher(passPhrase, codePage);
        if (!loginId.isEmpty())
            account.id = cipher.decipher(loginId);
        if (!loginPass.isEmpty())
            account.password = cipher.decipher(loginPass);
    } catch (const std::exception&) {
        // What was obtained before the failure stands; nothing is shown.
    }
    return account;
}

RememberedAccount StoredAccountValues(const QString& id, const QString& password, bool savePass,
                                      const QString& passPhrase, const QByteArray& codePage) {
    if (passPhrase.isEmpty())
        return {};
    try {
        const AccountCipher cipher(passPhrase, codePage);
        RememberedAccount stored;
        stored.id = cipher.encipher(id);
        // Enciphered even with savePass off, so a password that cannot be enciphered empties the
        // ID as well, whatever the switch says.
        const QString pass = cipher.encipher(password);
        if (savePass)
            stored.password = pass;
        return stored;
    } catch (const std::exception&) {
        return {};
    }
}

void RememberAccount(const QString& iniPath, const QString& id, const QString& password, bool savePass,
                     const QString& passPhrase, const QByteArray& codePage) {
    const RememberedAccount stored = StoredAccountValues(id, password, savePass, passPhrase, codePage);
    // Also called when both values came back empty. It stands outside any try block, so a failed
    // write reaches the caller.
    WriteUserIni(iniPath, CodePage(codePage), stored.id, stored.password);
}

} // namespace tarnwick
