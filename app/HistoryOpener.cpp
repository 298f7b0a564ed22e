#include "HistoryOpener.h"

#include <QFileInfo>

#include "QtText.h"
#include "archive/ArchiveHistory.h"
#include "history/HistoryDialogs.h"
#include "history/HistoryWindow.h"

namespace plovantis {

HistoryOpener::HistoryOpener(std::string archivePath, std::string station, ShowPass showPass)
    : archivePath_(std::move(archivePath)),
      station_(std::move(station)),
      showPass_(std::move(showPass)) {}

HistoryOpener::~HistoryOpener() {
    delete window_;
}

HistoryWindow* HistoryOpener::window() const {
    return window_;
}

HistoryOpening HistoryOpener::openArchive() const {
    HistoryOpening opening;
    if (archivePath_.empty()) {
        opening.problem = QStringLiteral(
            "Archiving is off (ARCHIVE=NO in conf.ini), so there is no history to show.");
        return opening;
    }
    // A connection of its own, read-only: the history never writes the archive, and sees what
    // the archive worker commits.
    std::string reason;
    opening.source = ArchiveHistory::Open(archivePath_, reason);
    opening.problem = PathText(reason);
    opening.folder = QFileInfo(PathText(archivePath_)).absolutePath();
    opening.station = station_;
    return opening;
}

void HistoryOpener::show() {
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtHistoryDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    HistoryOpening opening = source_ ? source_() : openArchive();
    const QString folder = opening.folder;
    window_ = new HistoryWindow(
        std::move(opening.source), opening.problem, *dialogs_,
        [this, folder](const HistoryPassBeacons& pass) { return showPass_(pass, folder); }, folder,
        opening.station);
    window_->show();
}

}  // namespace plovantis
