/*
 * Decides in which folder the station keeps its files and which deployment file it reads, by
 * probing the disk for a marker file, a writable folder and an existing configuration.
 */
#include "settings/stationfolder.h"

#include "common/platform.h"
#include "settings/deployment.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace tarnwick {

bool CanCreateFilesIn(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // Created exclusively with the mode 0600 and removed when the object goes.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".tarnwick-probe-XXXXXX")));
    // Opening is what creates the file; the random part of the name keeps probes from colliding.
    return probe.open();
}

QString UserStationFolder() {
    return QDir(platform::userDataFolder()).filePath(QStringLiteral("tarnwick"));
}

QString StationFolder(const QString& appDir, const FolderWritableCheck& canWrite) {
    const bool installed = QFileInfo::exists(QDir(appDir).filePath(QString::fromLatin1(kInstalledMarkerFileName)));
    // The marker is tested first, so an installed program folder is not probed at all.
    if (!installed && canWrite(appDir))
        return appDir;

    const QString folder = UserStationFolder();
    if (!QFileInfo(folder).isDir()) {
        const QFileInfo info(folder);
        // Parents as any program makes them; the folder itself readable by its owner only, since
        // it holds the remembered account.
        if (QDir().mkpath(info.absolutePath()))
            QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return folder;
}

QString SystemDeploymentFilePath() {
    return QDir(platform::systemConfigFolder())
        .filePath(QStringLiteral("tarnwick/") + QString::fromLatin1(kDeploymentFileName));
}

QString DeploymentFilePath(const QString& stationFolder, const QString& appDir, const QString& systemFile) {
    const QString own = QDir(stationFolder).filePath(QString::fromLatin1(kDeploymentFileName));
    // Compares cleaned path texts, so a trailing slash makes no difference; symbolic links are not
    // resolved.
    const bool installed = QDir::cleanPath(stationFolder) != QDir::cleanPath(appDir);
    if (!installed || systemFile.isEmpty() || QFileInfo::exists(own))
        return own;
    return systemFile;
}

} // namespace tarnwick
