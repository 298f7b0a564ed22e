/*
 * Opens the history window on the first show() and afterwards only brings that same window
 * forward. The opener owns the window and deletes it when it is destroyed. The window's source is
 * chosen in order: source_ if it is set; otherwise a read-only archive connection that the window
 * opens itself; otherwise no source, with a problem to show when the archive path is empty. A pass
 * the operator picks in the window goes to showPass_, along with the archive's folder and name
 * captured when the window opened.
 */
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

// The window has no Qt parent given here, so nothing else deletes it; after this, any pointer
// taken from window() dangles.
HistoryOpener::~HistoryOpener() {
    delete window_;
}

HistoryWindow* HistoryOpener::window() const {
    return window_;
}

void HistoryOpener::show() {
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    // The dialogs are made only when none were set beforehand.
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<QtHistoryDialogs>();
        dialogs_ = ownDialogs_.get();
    }
    HistoryOpening opening;
    HistoryWindow::SourceOpener opener;
    // A set source_ wins even when an archive path is known, and the folder, archive name and
    // station are then left for it to fill in.
    if (source_) {
        opening = source_();
    } else if (archivePath_.empty()) {
        opening.problem = QStringLiteral(
            "Archiving is off (ARCHIVE=NO in conf.ini), so there is no history to show.");
    } else {
        // A connection of its own, read-only: the history never writes the archive, and sees
        // what the archive worker commits. Opened on the history's reading thread: an older
        // archive is brought up to date first, which takes seconds.
        opener = [path = archivePath_](std::string& problem) -> std::unique_ptr<HistorySource> {
            return ArchiveHistory::Open(path, problem);
        };
        opening.folder = QFileInfo(PathText(archivePath_)).absolutePath();
        opening.archive = PathText(archivePath_);
        opening.station = station_;
    }
    // The folder and archive name are copied at opening. They stay empty when source_ supplies
    // neither or archiving is off, and a pass shown later still gets these values.
    auto showInMain = [this, folder = opening.folder,
                       archiveName = opening.archive](const HistoryPassBeacons& pass) {
        return showPass_(pass, folder, archiveName);
    };
    // With an opener, the window opens the archive on its reading thread; otherwise it gets the
    // finished source, or none and the problem text.
    if (opener) {
        window_ = new HistoryWindow(std::move(opener), *dialogs_, std::move(showInMain),
                                    opening.folder, opening.station);
    } else {
        window_ = new HistoryWindow(std::move(opening.source), opening.problem, *dialogs_,
                                    std::move(showInMain), opening.folder, opening.station);
    }
    window_->show();
}

}  // namespace plovantis
