// The "Archive" menu: the history window, and the passes it shows in this window.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QScrollBar>

#include "Form1.h"
#include "QtText.h"
#include "archive/ArchiveHistory.h"
#include "archive/ArchiveWorker.h"
#include "archive/HistoryTime.h"
#include "history/HistoryDialogs.h"
#include "history/HistoryWindow.h"
#include "input/FrameDispatch.h"
#include "output/ControlEscapes.h"

namespace plovantis {

void Form1::createArchiveMenu() {
    MnuArchive = menuBar()->addMenu(QStringLiteral("&Archive"));
    MnuHistory = MnuArchive->addAction(QStringLiteral("&History..."));
    connect(MnuHistory, &QAction::triggered, this, &Form1::ShowHistory);
    MnuUploadSatnogs = MnuArchive->addAction(QStringLiteral("&Upload to SatNOGS..."));
    connect(MnuUploadSatnogs, &QAction::triggered, this, &Form1::ShowUploadQueue);
    MnuFetchSatnogs = MnuArchive->addAction(QStringLiteral("&Fetch from SatNOGS..."));
    connect(MnuFetchSatnogs, &QAction::triggered, this, &Form1::ShowFetch);
}

HistoryWindow* Form1::historyWindow() const {
    return history_;
}

void Form1::ShowHistory() {
    if (history_) {
        history_->show();
        history_->raise();
        history_->activateWindow();
        return;
    }
    if (!historyDialogs_) {
        ownHistoryDialogs_ = std::make_unique<QtHistoryDialogs>();
        historyDialogs_ = ownHistoryDialogs_.get();
    }
    HistoryOpening opening;
    HistoryWindow::SourceOpener opener;
    if (historySource_) {
        opening = historySource_();
    } else if (!archive()) {
        opening.problem = QStringLiteral(
            "Archiving is off (ARCHIVE=NO in conf.ini), so there is no history to show.");
    } else {
        // A connection of its own, read-only: the history never writes the archive, and sees
        // what the archive worker commits. Opened on the history's reading thread: an older
        // archive is brought up to date first, which takes seconds.
        const std::string path = archive()->path();
        opener = [path](std::string& problem) -> std::unique_ptr<HistorySource> {
            return ArchiveHistory::Open(path, problem);
        };
        opening.folder = QFileInfo(PathText(path)).absolutePath();
        opening.archive = PathText(path);
        opening.station = historyStation_;
    }
    const QString folder = opening.folder;
    const QString archiveName = opening.archive;
    auto showInMain = [this, folder, archiveName](const HistoryPassBeacons& pass) {
        return ShowArchivedPass(pass, folder, archiveName);
    };
    if (opener) {
        history_ = new HistoryWindow(std::move(opener), *historyDialogs_, std::move(showInMain),
                                     folder, opening.station);
    } else {
        history_ = new HistoryWindow(std::move(opening.source), opening.problem, *historyDialogs_,
                                     std::move(showInMain), folder, opening.station);
    }
    history_->show();
}

bool Form1::ShowArchivedPass(const HistoryPassBeacons& pass, const QString& folder,
                             const QString& archiveName) {
    // The same question as every other load, over the history window the operator is using.
    if (!mayStartLoad(history_.data())) return false;
    beginLoad();
    // Not a file that exists: its name gives the exports theirs, beside the archive.
    const QString name = QStringLiteral("pass-") +
                         QString::fromStdString(CompactUtcText(pass.pass.start)) +
                         QStringLiteral(".kss");
    m_.CurrentFile = PathBytes(QDir::toNativeSeparators(QDir(folder).filePath(name)));
    // The status names where the beacons are from: the archive and the pass, not that name.
    Text4->setText(QStringLiteral("%1: the pass of %2 UTC heard by %3")
                       .arg(archiveName.isEmpty() ? QStringLiteral("the archive")
                                                  : QDir::toNativeSeparators(archiveName),
                            QString::fromStdString(UtcText(static_cast<double>(pass.pass.start))),
                            PathText(EscapeControls(pass.pass.station))));

    loading_ = true;
    chartDrawn_.invalidate();
    setBusy(true);
    {
        FrameDispatcher dispatcher(m_, *this);
        std::array<std::uint8_t, kBeaconLength> frame{};  // command byte 0: a data frame
        for (const auto& [time, bytes] : pass.beacons) {
            m_.FrameTime = UtcText(static_cast<double>(time));
            std::copy(bytes.begin(), bytes.end(), frame.begin() + 1);
            dispatcher.dispatch(frame);
        }
        dispatcher.flush();
    }
    setBusy(false);
    refreshAfterFile();
    // The store keeps the first 1000 beacons; a chosen beacon beyond them is not there.
    const auto chosen = static_cast<int>(pass.chosen) + 1;
    if (chosen <= m_.BeaconCount.asNumber()) {
        HScroll1->setValue(chosen);
        HScroll1_Change();
    }
    finishLoad({}, {}, {});
    show();
    raise();
    activateWindow();
    return true;
}

}  // namespace plovantis
