// The network's database in the window: UPLOAD=YES beside receptions, the queue's count on the
// status line, and the "Archive" menu's two SatNOGS windows.
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include "Dialogs.h"
#include "Form1.h"
#include "LiveReceptionView.h"
#include "QtText.h"
#include "SatnogsDialogs.h"
#include "StartupPlaces.h"
#include "archive/ArchiveWorker.h"
#include "archive/UploadQueue.h"
#include "input/ConfIni.h"
#include "network/UploadWorker.h"

namespace plovantis {

namespace {

// The status line's upload count is read again at this interval while uploads are live, so it
// drops as queued frames are sent even when no new frames arrive.
constexpr int kUploadCountIntervalMs = 1000;

// The sender's reports arrive on its own thread; the window asks the queue instead.
class QuietUploads final : public UploadListener {};

}  // namespace

// If conf.ini cannot be read, satnogs_ keeps its current settings and no problems are kept. The
// problems found are held until startUpload lists them.
void Form1::readSatnogsSettings(const QString& programFolder) {
    const std::optional<std::string> content =
        ReadConfIniFile(PathBytes(ConfIniPath(programFolder)));
    if (content) satnogsProblems_ = ApplySatnogsConfIni(*content, satnogs_);
}

// Returns true at once when UPLOAD is not YES. It returns false only when uploads are wanted but
// the archive is off, since the queue lives in the archive.
bool Form1::startUpload() {
    if (!satnogs_.uploadLive) return true;
    if (!archive_) {
        dialogs_.message(this,
                         QStringLiteral("UPLOAD=YES in conf.ini uploads what is received, and the "
                                        "upload queue is kept in the archive; but ARCHIVE=NO "
                                        "turns the archive off.\nSet ARCHIVE to a file (or leave "
                                        "it out), or UPLOAD=NO. Nothing was received."),
                         Latin1(kProgramTitle), MessageIcon::Warning);
        return false;
    }
    for (const std::string& problem : satnogsProblems_) {
        List5->addItem(QStringLiteral("conf.ini: ") + PathText(problem));
    }
    // Cleared after listing, so a later reception does not repeat the same conf.ini problems.
    satnogsProblems_.clear();  // said once
    const std::vector<std::string> missing = MissingUploadSettings(satnogs_);
    if (!missing.empty()) {
        // Received and queued all the same: the frames go once the settings are there.
        List5->addItem(PathText(MissingUploadSettingsText(missing)));
    }
    // The sender is made on the first upload-enabled reception and then kept across later ones.
    // Its lambda holds its own copy of the archive path and opens the queue itself.
    if (!uploader_) {
        uploadListener_ = std::make_unique<QuietUploads>();
        uploader_ = std::make_unique<UploadWorker>(
            [path = archive_->path()](std::string& problem) {
                return OpenArchiveUploadQueue(path, problem);
            },
            satnogs_, std::string("plovantis-") + PLOVANTIS_VERSION, *uploadListener_);
        uploader_->start();
        uploaderToWake_->store(uploader_.get());
    }
    std::string reason;
    // A separate archive connection is opened only for counting, on each call. If it fails to
    // open, uploadCount_ stays empty and uploadStatus returns an empty string, so no count is
    // shown.
    uploadCountArchive_ = Archive::Open(archive_->path(), reason);
    if (uploadCountArchive_) {
        uploadCount_ = std::make_unique<ArchiveUploadQueue>(*uploadCountArchive_);
    }
    // The timer is made once, with this window as its parent, and is restarted by every later
    // call.
    if (!uploadTimer_) {
        uploadTimer_ = new QTimer(this);
        uploadTimer_->setInterval(kUploadCountIntervalMs);
        // Frames drain while none arrive: the line follows them.
        connect(uploadTimer_, &QTimer::timeout, this, [this] {
            if (reception_) reception_->showStatus();
        });
    }
    uploadTimer_->start();
    return true;
}

// The queue is built over uploadCountArchive_, so it is reset before that archive.
void Form1::stopUploadCount() {
    if (uploadTimer_) uploadTimer_->stop();
    uploadCount_.reset();
    uploadCountArchive_.reset();
}

// Empty when there is no counting queue, the counts cannot be read, or nothing is waiting. With 3
// waiting, the result is ", upload: 3 queued", which is added to the status line.
QString Form1::uploadStatus() {
    if (!uploadCount_) return {};
    const std::optional<UploadQueueCounts> counts = uploadCount_->counts();
    if (!counts || counts->waiting == 0) return {};
    return QStringLiteral(", upload: %1 queued").arg(counts->waiting);
}

UploadQueueDialog* Form1::uploadDialog() const {
    return uploadDialog_;
}

FetchDialog* Form1::fetchDialog() const {
    return fetchDialog_;
}

void Form1::ShowUploadQueue() {
    if (!archive_) {
        dialogs_.message(this,
                         QStringLiteral("Archiving is off (ARCHIVE=NO in conf.ini), so there is "
                                        "no upload queue."),
                         Latin1(kProgramTitle), MessageIcon::Information);
        return;
    }
    // A dialog that is already open is refreshed, so it shows the queue as it is now rather than
    // as it was when first opened.
    if (!uploadDialog_) {
        uploadDialog_ = new UploadQueueDialog(this, archive_->path(), archiveSettings_, dialogs_);
        uploadDialog_->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        uploadDialog_->refresh();
    }
    uploadDialog_->show();
    uploadDialog_->raise();
    uploadDialog_->activateWindow();
}

void Form1::ShowFetch() {
    if (!archive_) {
        dialogs_.message(this,
                         QStringLiteral("Archiving is off (ARCHIVE=NO in conf.ini), so there is "
                                        "nothing to fetch into."),
                         Latin1(kProgramTitle), MessageIcon::Information);
        return;
    }
    // Unlike the upload dialog, an open fetch dialog is brought forward without being refreshed.
    if (!fetchDialog_) {
        fetchDialog_ = new FetchDialog(this, archive_->path(), satnogs_, archiveSettings_);
        fetchDialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    fetchDialog_->show();
    fetchDialog_->raise();
    fetchDialog_->activateWindow();
}

}  // namespace plovantis
