#pragma once
// The archive every load and reception of the window goes into: the archive worker (a thread of
// its own), made at start from conf.ini's ARCHIVE and STATION, and how far it has come. After a
// load or a reception the status line says "Archiving: N frames" while the worker catches up,
// then again what it said before; a failure is said once, in a message box.
// In:  the worker's counts, looked at five times a second while it has frames.
// Out: the status line's text (WindowStatus) and the box (Dialogs).

#include <QObject>
#include <memory>
#include <string>

#include "archive/ArchiveImport.h"

class QTimer;
class QWidget;

namespace plovantis {

class ArchiveWorker;
class Dialogs;
class WindowStatus;
struct StartupSettings;

class WindowArchive : public QObject {
    Q_OBJECT
  public:
    // None with ARCHIVE=NO. The archive's file is conf.ini's ARCHIVE, or
    // plovantis/archive.sqlite in the user's data folder (made when missing).
    static std::unique_ptr<WindowArchive> FromConfIni(const StartupSettings& settings,
                                                      bool queueUpload, QWidget& window,
                                                      WindowStatus& status, Dialogs& dialogs);
    WindowArchive(const std::string& path, const ImportSettings& settings, QWidget& window,
                  WindowStatus& status, Dialogs& dialogs);
    ~WindowArchive() override;  // what is queued is archived before it goes

    ArchiveWorker& worker() { return *worker_; }
    const std::string& path() const;
    const ImportSettings& settings() const { return settings_; }

    // After a load or a reception: the status line follows the worker until it is idle.
    void follow();

  private:
    std::unique_ptr<ArchiveWorker> worker_;
    ImportSettings settings_;
    QWidget& window_;
    WindowStatus& status_;
    Dialogs& dialogs_;
    QTimer* timer_ = nullptr;
    QString statusBefore_;
};

}  // namespace plovantis
