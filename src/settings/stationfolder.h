#pragma once

#include <QString>

#include <functional>

namespace tarnwick {

// Put beside the executable by the package: the program folder belongs to the system, whatever its
// permission bits say (root can write anywhere, and its files there would be everybody's).
inline constexpr const char* kInstalledMarkerFileName = "tarnwick.installed";

// Whether the station can keep its files in a folder.
using FolderWritableCheck = std::function<bool(const QString& folder)>;

// True when a file can be created in folder: a private probe file is made there and removed
// again. Asking rather than reading permission bits also tells the truth for root and on a
// read-only mount.
bool CanCreateFilesIn(const QString& folder);

// "tarnwick" in the user's data folder (platform::userDataFolder()), not created.
QString UserStationFolder();

// Where the station keeps its files (the settings file, tarnwick.ini, Info.log, its own
// tarnwick.conf): the executable's folder appDir when canWrite says so and it holds no
// kInstalledMarkerFileName (the portable layout); otherwise UserStationFolder(), created with the
// mode 0700 when missing. When it cannot be created its path is still returned: the station then
// runs, and what it cannot write is lost, as with any folder it cannot write.
QString StationFolder(const QString& appDir, const FolderWritableCheck& canWrite = CanCreateFilesIn);

// The administrator's tarnwick.conf for every user of an installed station, in the system's
// settings folder: "/etc/tarnwick/tarnwick.conf".
QString SystemDeploymentFilePath();

// The tarnwick.conf to read at start: the one in stationFolder; when that is missing and the
// station is an installed one (stationFolder is not appDir), systemFile. An empty systemFile
// means no fallback.
QString DeploymentFilePath(const QString& stationFolder, const QString& appDir,
                           const QString& systemFile = SystemDeploymentFilePath());

} // namespace tarnwick
