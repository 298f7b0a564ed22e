/*
 * Picks start-up paths. ConfIniPath prefers a conf.ini beside the program and otherwise uses the
 * user's. DefaultSnapshotFolder uses the program folder unless it is missing, read-only, or a
 * system folder as judged by IsSystemProgramFolder, and in those cases falls back on
 * PicturesFolder.
 */
#include "StartupPlaces.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace plovantis {

QString UserConfIniPath() {
    // GenericConfigLocation rather than AppConfigLocation: the folder must not depend on the
    // application and organisation names of whichever program asks (the tests, for one).
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // An empty result makes ConfIniPath fall back on the path beside the program.
    if (config.isEmpty()) return {};
    return QDir::toNativeSeparators(config + QStringLiteral("/plovantis/conf.ini"));
}

QString ConfIniPath(const QString& programFolder) {
    const QString beside =
        QDir::toNativeSeparators(programFolder) + QDir::separator() + QStringLiteral("conf.ini");
    // Only an existing regular file counts here; a folder named conf.ini does not.
    if (QFileInfo(beside).isFile()) return beside;
    const QString user = UserConfIniPath();
    return user.isEmpty() ? beside : user;
}

bool IsSystemProgramFolder(const QString& folder) {
    QString path = QFileInfo(folder).canonicalFilePath();  // /bin is often a link to /usr/bin
    // canonicalFilePath is empty for a folder that does not exist, so the cleaned absolute path is
    // compared instead.
    if (path.isEmpty()) path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
#ifdef _WIN32
    for (const char* variable :
         {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "SystemRoot"}) {
        const QString top = QDir::fromNativeSeparators(qEnvironmentVariable(variable));
        // Matched case-insensitively and only at whole components: with ProgramFiles set to
        // C:/Program Files, C:/Program Files/x matches but C:/Program FilesX does not.
        if (!top.isEmpty() && (path.compare(top, Qt::CaseInsensitive) == 0 ||
                               path.startsWith(top + QLatin1Char('/'), Qt::CaseInsensitive))) {
            return true;
        }
    }
    return false;
#else
    // Where packages and installs put programs; whoever runs it, nothing is written there.
    const QString tops[] = {QStringLiteral("/usr"), QStringLiteral("/bin"), QStringLiteral("/sbin"),
                            QStringLiteral(PLOVANTIS_INSTALL_BINDIR)};
    for (const QString& top : tops) {
        const QString cleanTop = QDir::cleanPath(top);
        // The same whole-component rule applies: /usr/local/bin matches /usr, but /usrx does not.
        if (path == cleanTop || path.startsWith(cleanTop + QLatin1Char('/'))) return true;
    }
    return false;
#endif
}

QString DefaultSnapshotFolder(const QString& programFolder) {
    QString folder = programFolder;
    const QFileInfo program(programFolder);
    if (!program.isDir() || !program.isWritable() || IsSystemProgramFolder(programFolder)) {
        folder = PicturesFolder();
    }
    return QDir::toNativeSeparators(folder) + QDir::separator();
}

QString PicturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::homePath() : pictures;
}

}  // namespace plovantis
