#pragma once

#include <QStringList>

namespace tarnwick {

// Replaces List's content with the local host's IPv4 addresses in dotted form, in the order the
// resolver gives them; empty when the host name cannot be resolved.
void GetLocalIp(QStringList& List);

} // namespace tarnwick
