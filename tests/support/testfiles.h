#pragma once

// Reading and writing whole fixture files in tests.

#include <QByteArray>
#include <QString>

namespace tarnwick::testing {

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Replaces the file with these bytes, making its folder first. A file that cannot be written fails
// the running test (and gives false), so a fixture never silently goes missing.
bool writeFile(const QString& path, const QByteArray& bytes);

} // namespace tarnwick::testing
