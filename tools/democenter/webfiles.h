#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Static files of the web host: which file a request path names, and its content type.
namespace democenter {

struct ResolvedFile {
    enum class Status { Found, Refused, Missing };
    Status status = Status::Missing;
    QString path; // canonical, when Found
};

// Finds relative (a request path below its prefix, already percent-decoded) in the first of roots
// that has it. Paths with "..", ".", empty segments, backslashes or NUL are refused, and so is a
// file whose real location (symbolic links followed) lies outside its root.
ResolvedFile resolveUnder(const QStringList& roots, const QString& relative);

QByteArray contentTypeFor(const QString& fileName);

} // namespace democenter
