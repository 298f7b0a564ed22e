/*
 * Connects the main window to the upload sender, the queue count and the Upload and Fetch windows.
 * ReadSatnogsConf gives SatnogsUploads its settings and refused values. beginReception starts one
 * UploadWorker on the first reception with UPLOAD=YES and publishes it through a shared atomic
 * pointer, which the archive worker's queued hook reads to wake it. It also opens a second archive
 * connection, which queuedText reads on a one-second timer until endReception. showWindow and
 * FetchOpener::show make their dialog once, set it to delete itself on close, and bring an open
 * one to the front.
 */
#include "SatnogsUploads.h"

#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include "Dialogs.h"
#include "QtText.h"
#include "SatnogsDialogs.h"
#include "WindowArchive.h"
#include "WindowStatus.h"
#include "archive/ArchiveWorker.h"
#include "archive/UploadQueue.h"
#include "input/ConfIni.h"
#include "network/UploadWorker.h"

namespace plovantis {

namespace {

// Period of the countChanged timer; the count is redrawn even while no frame arrives, because the
// sender drains the queue meanwhile.
constexpr int kCountIntervalMs = 1000;

// The sender's reports arrive on its own thread; the window asks the queue for its counts, and
// is told on its own thread why the sender cannot send.
class WindowUploadReports final : public UploadListener {
  public:
    explicit WindowUploadReports(WindowStatus& status, QObject& owner)
        : status_(status), owner_(owner) {}
    // Runs on the sender's thread, so the text is converted here and the status line is touched
    // only inside a lambda queued to the owner's thread.
    void notSending(const std::string& why) override {
        QMetaObject::invokeMethod(
            &owner_,
            [status = &status_, text = PathText(why)] {
                status->addDebugLine(QStringLiteral("Upload: ") + text);
            },
            Qt::QueuedConnection);
    }

  private:
    WindowStatus& status_;
    QObject& owner_;
};

// Show, raise and activate, so a window that is already open but covered also comes to the front.
void ToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

// An unreadable file leaves the default settings and no problems; the path is kept either way so
// messages can name it.
SatnogsConf ReadSatnogsConf(const QString& confIniPath) {
    SatnogsConf conf;
    conf.path = confIniPath;
    if (const std::optional<std::string> content = ReadConfIniFile(PathBytes(confIniPath))) {
        conf.problems = ApplySatnogsConfIni(*content, conf.settings);
    }
    return conf;
}

SatnogsUploads::SatnogsUploads(SatnogsConf conf, WindowArchive* archive, QWidget& window,
                               WindowStatus& status, Dialogs& dialogs)
    : conf_(std::move(conf)),
      archive_(archive),
      window_(window),
      status_(status),
      dialogs_(dialogs),
      senderToWake_(std::make_shared<std::atomic<UploadWorker*>>(nullptr)),
      refused_(conf_.problems) {
    // The hook reads the shared pointer rather than sender_, so it never touches this object and
    // does nothing until a sender has been published.
    if (archive_) {
        archive_->worker().setQueuedHook([wake = senderToWake_] {
            if (UploadWorker* sender = wake->load()) sender->framesQueued();
        });
    }
}

SatnogsUploads::~SatnogsUploads() {
    // Cleared first, so from here on the archive worker's hook finds no sender to wake.
    senderToWake_->store(nullptr);
    delete dialog_;  // its send ends first
}

bool SatnogsUploads::beginReception() {
    // Without UPLOAD=YES nothing is started and the reception goes ahead.
    if (!conf_.settings.uploadLive) return true;
    if (!archive_) {
        dialogs_.message(&window_,
                         QStringLiteral("UPLOAD=YES in conf.ini uploads what is received, and the "
                                        "upload queue is kept in the archive; but ARCHIVE=NO "
                                        "turns the archive off.\nSet ARCHIVE to a file (or leave "
                                        "it out), or UPLOAD=NO. Nothing was received."),
                         Latin1(kProgramTitle), MessageIcon::Warning);
        return false;
    }
    // Refused values reach the status line at the first reception only, because the list is
    // cleared just after.
    for (const std::string& problem : conf_.problems) {
        status_.addDebugLine(QStringLiteral("conf.ini: ") + PathText(problem));
    }
    conf_.problems.clear();  // said once (the Upload window keeps its own copy)
    const std::vector<std::string> missing = MissingUploadSettings(conf_.settings);
    if (!missing.empty()) {
        // Received and queued all the same: the frames go once the settings are there.
        status_.addDebugLine(PathText(MissingUploadSettingsText(missing)));
    }
    // The sender is made once and keeps running between receptions; it is handed a function that
    // opens the queue from the archive path.
    if (!sender_) {
        listener_ = std::make_unique<WindowUploadReports>(status_, *this);
        sender_ = std::make_unique<UploadWorker>(
            [path = archive_->path()](std::string& problem) {
                return OpenArchiveUploadQueue(path, problem);
            },
            conf_.settings, std::string("plovantis-") + PLOVANTIS_VERSION, *listener_);
        sender_->start();
        // Published only after start(), so the hook only ever wakes a running sender.
        senderToWake_->store(sender_.get());
    }
    std::string reason;
    countArchive_ = Archive::Open(archive_->path(), reason);
    // If the archive does not open, count_ stays null and queuedText gives an empty string.
    if (countArchive_) count_ = std::make_unique<ArchiveUploadQueue>(*countArchive_);
    // The timer is made once, owned by this object, and restarted at each reception.
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setInterval(kCountIntervalMs);
        connect(timer_, &QTimer::timeout, this, &SatnogsUploads::countChanged);
    }
    timer_->start();
    return true;
}

// Only the counting stops; the sender and its own connection are left running.
void SatnogsUploads::endReception() {
    if (timer_) timer_->stop();
    count_.reset();
    countArchive_.reset();
}

QString SatnogsUploads::queuedText() {
    // Empty outside a reception, when the counts cannot be read, or when nothing waits; with 3
    // waiting the result is ", upload: 3 queued".
    if (!count_) return {};
    const std::optional<UploadQueueCounts> counts = count_->counts();
    if (!counts || counts->waiting == 0) return {};
    return QStringLiteral(", upload: %1 queued").arg(counts->waiting);
}

UploadQueueDialog* SatnogsUploads::window() const {
    return dialog_;
}

void SatnogsUploads::showWindow() {
    if (!archive_) {
        dialogs_.message(&window_,
                         QStringLiteral("Archiving is off (ARCHIVE=NO in conf.ini), so there is "
                                        "no upload queue."),
                         Latin1(kProgramTitle), MessageIcon::Information);
        return;
    }
    // dialog_ is a QPointer, so it reads null once the dialog has closed and deleted itself; the
    // next call then makes a new dialog, while an open one only rereads its queue.
    if (!dialog_) {
        dialog_ = new UploadQueueDialog(&window_, archive_->path(), archive_->settings(),
                                        conf_.settings, conf_.path, dialogs_, refused_);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        dialog_->refresh();
    }
    ToFront(dialog_);
}

FetchOpener::FetchOpener(const SatnogsConf& conf, WindowArchive* archive, QWidget& window,
                         Dialogs& dialogs)
    : conf_(conf), archive_(archive), window_(window), dialogs_(dialogs) {}

FetchOpener::~FetchOpener() {
    // Null once the window has closed itself, and deleting null does nothing.
    delete dialog_;
}

FetchDialog* FetchOpener::window() const {
    return dialog_;
}

void FetchOpener::show() {
    if (!archive_) {
        dialogs_.message(&window_,
                         QStringLiteral("Archiving is off (ARCHIVE=NO in conf.ini), so there is "
                                        "nothing to fetch into."),
                         Latin1(kProgramTitle), MessageIcon::Information);
        return;
    }
    // Made once as with the Upload window, but an open Fetch window is only brought forward and
    // not refreshed.
    if (!dialog_) {
        dialog_ = new FetchDialog(&window_, archive_->path(), conf_.settings, archive_->settings(),
                                  conf_.path);
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    ToFront(dialog_);
}

}  // namespace plovantis
