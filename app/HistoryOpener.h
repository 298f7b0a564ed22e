#pragma once
// "Archive > History...": the history window on the archive in use, or on why there is none
// (ARCHIVE=NO, an archive that cannot be read); made at the first call, brought to the front at
// every later one. Its "Show in main window" goes back to the window that opened it.

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "archive/HistorySource.h"

namespace plovantis {

class HistoryDialogs;
class HistoryWindow;

// What the history window is opened on: the archive in use, or why there is none.
struct HistoryOpening {
    std::unique_ptr<HistorySource> source;
    QString problem;      // shown instead of the chart when there is no source
    QString folder;       // the archive's folder: the pass loads' exports go there
    std::string station;  // our station, whose pass "Last pass" means first
    QString archive;      // the archive's path, named by the passes it shows in the main window
};
using HistorySourceFactory = std::function<HistoryOpening()>;

class HistoryOpener {
  public:
    // The pass's beacons as a load of the main window; false when it did not happen. folder:
    // where the exports of that load go; archiveName: the archive it came from.
    using ShowPass = std::function<bool(const HistoryPassBeacons& pass, const QString& folder,
                                        const QString& archiveName)>;

    // archivePath: empty with ARCHIVE=NO. station: ours, whose pass "Last pass" means.
    HistoryOpener(std::string archivePath, std::string station, ShowPass showPass);
    ~HistoryOpener();  // the window goes first: it calls back into the main window
    HistoryOpener(const HistoryOpener&) = delete;
    HistoryOpener& operator=(const HistoryOpener&) = delete;

    void show();
    HistoryWindow* window() const;
    // What the window reads (tests give a source in memory) and how it asks.
    void setSourceFactory(HistorySourceFactory factory) { source_ = std::move(factory); }
    void setDialogs(HistoryDialogs& dialogs) { dialogs_ = &dialogs; }

  private:
    std::string archivePath_;
    std::string station_;
    ShowPass showPass_;
    QPointer<HistoryWindow> window_;
    HistorySourceFactory source_;
    std::unique_ptr<HistoryDialogs> ownDialogs_;
    HistoryDialogs* dialogs_ = nullptr;
};

}  // namespace plovantis
