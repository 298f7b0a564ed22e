#include "StartupPlaces.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace plovantis {

QString UserConfIniPath() {
    // GenericConfigLocation rather than AppConfigLocation: the folder must not depend on the
    // application and organisation names of whichever program asks (the tests, for one).
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) return {};
    return QDir::toNativeSeparators(config + QStringLiteral("/plovantis/conf.ini"));
}

QString ConfIniPath(const QString& programFolder) {
    const QString beside =
        QDir::toNativeSeparators(programFolder) + QDir::separator() + QStringLiteral("conf.ini");
    if (QFileInfo(beside).isFile()) return beside;
    const QString user = UserConfIniPath();
    return user.isEmpty() ? beside : user;
}

QString DefaultSnapshotFolder(const QString& programFolder) {
    QString folder = programFolder;
    const QFileInfo program(programFolder);
    if (!program.isDir() || !program.isWritable()) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty()) folder = pictures;
    }
    return QDir::toNativeSeparators(folder) + QDir::separator();
}

}  // namespace plovantis
