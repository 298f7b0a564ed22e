#pragma once
// The window's side of the network's database. SatnogsUploads: with UPLOAD=YES the sender beside
// receptions (from the first reception on; the archive worker wakes it after each frame it
// queued), how many frames wait (for the status line), and the "Upload to SatNOGS" window.
// FetchOpener: the "Fetch from SatNOGS" window. Both read their settings from the conf.ini read
// at start, and name that file where a setting is missing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "network/SatnogsSettings.h"

class QTimer;
class QWidget;

namespace plovantis {

class Archive;
class ArchiveUploadQueue;
class Dialogs;
class FetchDialog;
class UploadListener;
class UploadQueueDialog;
class UploadWorker;
class WindowArchive;
class WindowStatus;

// conf.ini's settings of the network's database, and a message for each value refused.
struct SatnogsConf {
    QString path;  // the conf.ini read
    SatnogsSettings settings;
    std::vector<std::string> problems;
};
SatnogsConf ReadSatnogsConf(const QString& confIniPath);

class SatnogsUploads : public QObject {
    Q_OBJECT
  public:
    // archive: null with ARCHIVE=NO (there is no queue then).
    SatnogsUploads(SatnogsConf conf, WindowArchive* archive, QWidget& window, WindowStatus& status,
                   Dialogs& dialogs);
    ~SatnogsUploads() override;  // after the archive worker, which wakes the sender

    const SatnogsConf& conf() const { return conf_; }

    // At a reception's start: false (after a message) when UPLOAD=YES cannot be honoured. The
    // queue's count is then looked at every second (countChanged) until endReception().
    bool beginReception();
    void endReception();  // the sender goes on with what waits
    // ", upload: N queued" while frames wait during a reception; empty otherwise.
    QString queuedText();

    // "Archive > Upload to SatNOGS...".
    void showWindow();
    UploadQueueDialog* window() const;

  signals:
    // Time to show the count again: frames drain while none arrive.
    void countChanged();

  private:
    SatnogsConf conf_;
    WindowArchive* archive_;
    QWidget& window_;
    WindowStatus& status_;
    Dialogs& dialogs_;
    std::unique_ptr<UploadListener> listener_;
    std::unique_ptr<UploadWorker> sender_;
    std::shared_ptr<std::atomic<UploadWorker*>> senderToWake_;
    // A connection of the window's own, for the count.
    std::unique_ptr<Archive> countArchive_;
    std::unique_ptr<ArchiveUploadQueue> count_;
    QTimer* timer_ = nullptr;
    QPointer<UploadQueueDialog> dialog_;
    std::vector<std::string> refused_;  // conf.ini's values refused, for the Upload window
};

class FetchOpener {
  public:
    FetchOpener(const SatnogsConf& conf, WindowArchive* archive, QWidget& window, Dialogs& dialogs);
    ~FetchOpener();  // a fetch in progress ends first
    FetchOpener(const FetchOpener&) = delete;
    FetchOpener& operator=(const FetchOpener&) = delete;

    // "Archive > Fetch from SatNOGS...": the window, made once.
    void show();
    FetchDialog* window() const;

  private:
    const SatnogsConf& conf_;
    WindowArchive* archive_;
    QWidget& window_;
    Dialogs& dialogs_;
    QPointer<FetchDialog> dialog_;
};

}  // namespace plovantis
