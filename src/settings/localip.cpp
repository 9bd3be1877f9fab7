#include "settings/localip.h"

#include <QHostAddress>
#include <QHostInfo>

namespace tarnwick {

void GetLocalIp(QStringList& List) {
    List.clear();
    const QString name = QHostInfo::localHostName();
    if (name.isEmpty())
        return;
    const QHostInfo info = QHostInfo::fromName(name);
    if (info.error() != QHostInfo::NoError)
        return;
    for (const QHostAddress& address : info.addresses()) {
        // IPv6 results are skipped; loopback addresses are not filtered out.
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            List.append(address.toString());
    }
}

} // namespace tarnwick
