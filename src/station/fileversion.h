#pragma once

#include <QString>

namespace tarnwick {

// The file version of the named file, read from its fixed file-information block (VS_FIXEDFILEINFO),
// as "major.minor.release.build", or the empty text when the file has no readable block. On Windows
// the block comes from the PE version resource; elsewhere the file is scanned for the block that the
// build embeds in the executable (signature 0xFEEF04BD, structure version 0x00010000, file version).
QString GetFileVersionText(const QString& FileName);

// The version block linked into this program (filled from the CMake project version).
QString embeddedFileVersionText();

// The file the caption takes its version from: "tarnwick" ("tarnwick.exe" on Windows) in the given
// folder, whatever the running executable is called.
QString versionFilePath(const QString& appDir);

// "Tarnwick (Ver:1.0.0.0)"; with an empty version text "Tarnwick (Ver:)".
QString captionWithVersion(const QString& designCaption, const QString& versionText);

// The main window's caption: the design caption with the version of versionFilePath(appDir).
QString mainCaption(const QString& designCaption, const QString& appDir);

} // namespace tarnwick
