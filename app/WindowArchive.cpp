#include "WindowArchive.h"

#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include "Dialogs.h"
#include "QtText.h"
#include "WindowStatus.h"
#include "archive/ArchiveWorker.h"
#include "input/ConfIni.h"

namespace plovantis {

namespace {
constexpr int kFollowIntervalMs = 200;
const QString kArchiving = QStringLiteral("Archiving: ");
}  // namespace

std::unique_ptr<WindowArchive> WindowArchive::FromConfIni(const StartupSettings& settings,
                                                          bool queueUpload, QWidget& window,
                                                          WindowStatus& status, Dialogs& dialogs) {
    if (ArchiveTurnedOff(settings)) return nullptr;
    ImportSettings archiveSettings;
    if (!settings.station.empty()) archiveSettings.station = settings.station;
    archiveSettings.satelliteCall = settings.satelliteCall;
    archiveSettings.queueUpload = queueUpload;  // only live sources queue
    std::string path = settings.archive;
    if (path.empty()) {
        // Fixed, whatever organisation name the application is given.
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/plovantis");
        QDir().mkpath(folder);
        path = PathBytes(QDir::toNativeSeparators(folder + QStringLiteral("/archive.sqlite")));
    }
    return std::make_unique<WindowArchive>(path, archiveSettings, window, status, dialogs);
}

WindowArchive::WindowArchive(const std::string& path, const ImportSettings& settings,
                             QWidget& window, WindowStatus& status, Dialogs& dialogs)
    : worker_(std::make_unique<ArchiveWorker>(path, settings)),
      settings_(settings),
      window_(window),
      status_(status),
      dialogs_(dialogs) {
    // A live reception's archive failing and recovering, on the status line at once.
    worker_->setNoticeHook([this](const std::string& notice) {
        QString line = PathText(notice);
        if (!line.isEmpty()) line[0] = line[0].toUpper();
        QMetaObject::invokeMethod(
            this, [this, line] { status_.setStatusLine(line); }, Qt::QueuedConnection);
    });
}

WindowArchive::~WindowArchive() = default;

const std::string& WindowArchive::path() const {
    return worker_->path();
}

void WindowArchive::follow() {
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setInterval(kFollowIntervalMs);
        connect(timer_, &QTimer::timeout, this, &WindowArchive::follow);
    }
    if (!worker_->idle()) {
        // What the window said last comes back afterwards: a second load while the first one's
        // frames are archived names its own file then, not the first one's.
        const QString said = status_.statusLine();
        if (!said.startsWith(kArchiving)) statusBefore_ = said;
        // From the first tick on: a small load is archived before anyone could read the line.
        if (timer_->isActive()) {
            const std::int64_t pending = worker_->pending();
            if (pending > 0)
                status_.setStatusLine(kArchiving + QStringLiteral("%1 frames").arg(pending));
        } else {
            timer_->start();
        }
        return;
    }
    if (timer_->isActive()) {
        timer_->stop();
        if (status_.statusLine().startsWith(kArchiving)) status_.setStatusLine(statusBefore_);
    }
    if (const std::optional<std::string> failure = worker_->takeFailure()) {
        dialogs_.message(&window_,
                         PathText(*failure) +
                             QStringLiteral(".\nThe load is complete; its frames are not all in "
                                            "the archive."),
                         Latin1(kProgramTitle), MessageIcon::Information);
    }
}

}  // namespace plovantis
