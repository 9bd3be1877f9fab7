#pragma once

#include <QByteArray>
#include <QString>

namespace democenter {

// Replaces path with bytes through a new file that is readable and writable by its owner alone from
// the moment it exists (the umask can only narrow that), renamed over path once written and synced:
// a secret is never readable by others, not even briefly, and a crash leaves the old file or the new.
// Throws std::runtime_error naming the file and the step that failed.
void writePrivateFile(const QString& path, const QByteArray& bytes);

} // namespace democenter
