/*
 * Two dialogs that work on the archive. UploadQueueDialog lists the upload queue by state and
 * queues frames from KISS capture files on the window's thread; it sends waiting frames on a
 * worker thread. FetchDialog fetches the frames of a UTC range from SatNOGS into the archive on a
 * worker thread. Each worker opens its own archive, is stopped through a StopSignal and reports
 * only through queued invokeMethod calls; the workers change no widget themselves. While a worker
 * runs, Close or Escape asks it to stop rather than closing, and each destructor stops and joins
 * it.
 */
#include "SatnogsDialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "Dialogs.h"
#include "QtText.h"
#include "archive/ArchiveFetch.h"
#include "archive/UploadQueue.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "network/Http.h"
#include "network/SatnogsFetch.h"
#include "network/SatnogsToken.h"
#include "network/TelemetryForm.h"
#include "network/UploadSender.h"

namespace plovantis {

namespace {

constexpr std::int64_t kListedFrames = 200;  // of each state: the newest ones
constexpr std::int64_t kDefaultFetchDays = 7;
const QString kTitle = QStringLiteral("Plovantis Telemetry Decoder");

QTreeWidgetItem* FrameRow(const QString& state, const QueuedFrame& frame, const QString& answer) {
    // Every frame starts with the same AX.25 header: its kind tells more, its bytes are a tip.
    const QString kind = ArchivedFrameKindOf(frame.frame.size()) == FrameKind::ExtendedBeacon
                             ? QStringLiteral("extended beacon")
                             : QStringLiteral("beacon");
    // The kind is judged from the frame's size alone.
    auto* row =
        new QTreeWidgetItem({state, PathText(UtcTimeText(frame.timeSeconds)), kind, answer});
    // The frame's bytes go in a tooltip as hex. The answer is repeated as a tooltip because its
    // column can cut it short.
    row->setToolTip(2, Latin1(HexText(frame.frame)));
    row->setToolTip(3, answer);
    return row;
}

// A path as one word of a shell command: quoted when it holds more than plain characters.
QString ShellWord(const QString& path) {
    // Compiled once; a path made only of these characters is returned bare.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    if (plain.match(path).hasMatch()) return path;
#ifdef Q_OS_WIN
    // On Windows the path is simply wrapped in double quotes.
    return QLatin1Char('"') + path + QLatin1Char('"');
#else
    QString quoted = path;
    // Each single quote becomes '\'' (close, escaped quote, reopen). Example: it's becomes
    // 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
#endif
}

}  // namespace

// --- UploadQueueDialog ---

UploadQueueDialog::UploadQueueDialog(QWidget* parent, std::string archivePath,
                                     ImportSettings settings, SatnogsSettings satnogs,
                                     QString confIniPath, Dialogs& dialogs,
                                     std::vector<std::string> confProblems)
    : QDialog(parent),
      archivePath_(std::move(archivePath)),
      settings_(std::move(settings)),
      satnogs_(std::move(satnogs)),
      confIniPath_(std::move(confIniPath)),
      dialogs_(dialogs),
      confProblems_(std::move(confProblems)) {
    setWindowTitle(QStringLiteral("Upload to SatNOGS"));
    auto* layout = new QVBoxLayout(this);
    summary = new QLabel(this);
    summary->setWordWrap(true);
    layout->addWidget(summary);
    frames = new QTreeWidget(this);
    frames->setHeaderLabels({QStringLiteral("State"), QStringLiteral("Received (UTC)"),
                             QStringLiteral("Frame"), QStringLiteral("Server's answer")});
    frames->setRootIsDecorated(false);
    frames->setUniformRowHeights(true);
    frames->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    frames->header()->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(frames, 1);
    progress = new QProgressBar(this);
    // Thousandths give fine steps; showSendProgress scales frames answered over toSend_ onto this
    // range.
    progress->setRange(0, 1000);
    progress->setValue(0);
    layout->addWidget(progress);
    sendStatus = new QLabel(this);
    sendStatus->setWordWrap(true);
    layout->addWidget(sendStatus);
    auto* note = new QLabel(
        QStringLiteral("Frames are sent by Send Now, while a reception runs with UPLOAD=YES in "
                       "conf.ini, or from the command line as below. A rejected frame is kept "
                       "with the server's answer and never sent again. A held frame (the server "
                       "failed it while it took others) is sent again after a day."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    // A command is never wrapped: a line break inside it would read as two commands.
    command = new QLabel(QStringLiteral("plovantis-decode --archive %1 --send-queue")
                             .arg(ShellWord(PathText(archivePath_))),
                         this);
    command->setWordWrap(false);
    command->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    command->setFont(mono);
    layout->addWidget(command);
    auto* buttons = new QHBoxLayout;
    queueButton = new QPushButton(QStringLiteral("Queue a Capture File..."), this);
    sendButton = new QPushButton(QStringLiteral("Send Now"), this);
    auto* refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(queueButton);
    buttons->addWidget(sendButton);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    connect(queueButton, &QPushButton::clicked, this, &UploadQueueDialog::queueCaptureFile);
    connect(sendButton, &QPushButton::clicked, this, &UploadQueueDialog::sendNow);
    connect(refreshButton, &QPushButton::clicked, this, &UploadQueueDialog::refresh);
    // Close goes through reject, so during a send it cancels instead of closing.
    connect(closeButton, &QPushButton::clicked, this, &UploadQueueDialog::reject);
    resize(760, 420);
    // Fills the summary, the list and the button states before the dialog is shown.
    refresh();
}

UploadQueueDialog::~UploadQueueDialog() {
    // The worker's lambda uses this dialog's members, so it is asked to stop and waited for before
    // they go.
    if (stop_) stop_->stop();
    if (worker_.joinable()) worker_.join();
}

void UploadQueueDialog::reject() {
    // During a send, reject only cancels; the dialog stays open until the worker's final message
    // arrives.
    if (sending()) {
        cancelSending();
        return;
    }
    QDialog::reject();
}

void UploadQueueDialog::updateSendButton(std::int64_t waiting) {
    if (sending()) return;
    // Send is enabled only when no upload setting is missing and at least one frame waits.
    const std::vector<std::string> missing = MissingUploadSettings(satnogs_);
    sendButton->setEnabled(missing.empty() && waiting > 0);
    if (!missing.empty()) {
        QStringList keys;
        for (const std::string& key : missing) keys << QString::fromStdString(key);
        // A value refused says why, with its limit: the key alone would read as left out.
        QStringList refused;
        for (const std::string& problem : confProblems_) refused << PathText(problem);
        sendButton->setToolTip(
            (refused.isEmpty() ? QString() : refused.join(QLatin1Char('\n')) + QLatin1Char('\n')) +
            QStringLiteral("The upload needs %1 in %2, read when the program "
                           "starts.")
                .arg(keys.join(QStringLiteral(", ")), QDir::toNativeSeparators(confIniPath_)));
        // The same text goes to the status line only when it is empty, so a finished run's result
        // is not replaced.
        if (sendStatus->text().isEmpty()) sendStatus->setText(sendButton->toolTip());
    } else {
        sendButton->setToolTip({});
    }
}

void UploadQueueDialog::sendNow() {
    if (sending()) return;
    // The button state is refreshed from the archive first. If nothing is waiting any more, or a
    // setting is missing, the send does not start.
    refresh();
    if (!sendButton->isEnabled()) return;
    std::string reason;
    {
        // The waiting count is read here, on the window's thread, to serve as the progress bar's
        // denominator. That archive closes at the end of the block. If it cannot be opened,
        // toSend_ is 0 and the bar stays still.
        std::unique_ptr<Archive> archive = Archive::Open(archivePath_, reason);
        const std::optional<UploadQueueCounts> counts =
            archive ? ArchiveUploadQueue(*archive).counts() : std::nullopt;
        toSend_ = counts ? counts->waiting : 0;
    }
    // A finished thread must be joined before the assignment below, since assigning to a joinable
    // std::thread calls std::terminate.
    if (worker_.joinable()) worker_.join();
    finished_ = false;
    // A fresh StopSignal exists before the thread starts, since the worker uses *stop_ from its
    // first step.
    stop_ = std::make_unique<StopSignal>();
    progress->setValue(0);
    sendStatus->setText(QStringLiteral("Sending %1 frames...").arg(toSend_));
    sendButton->setEnabled(false);
    queueButton->setEnabled(false);
    closeButton->setText(QStringLiteral("Cancel"));
    worker_ = std::thread([this] {
        // Each frame's answer as it comes; the window is told on its own thread.
        class Reports final : public UploadListener {
          public:
            explicit Reports(UploadQueueDialog* dialog) : dialog_(dialog) {}
            // An empty text makes showSendProgress show the running count instead.
            void sent(const QueuedFrame&) override { tell(QString()); }
            void rejected(const QueuedFrame& frame, const std::string& answer) override {
                // These counters are read only on the worker thread, after sendWaiting returns.
                ++rejectedCount;
                tell(QStringLiteral("The frame received %1 was rejected: %2")
                         .arg(PathText(UtcTimeText(frame.timeSeconds)), PathText(answer)));
            }
            void held(const QueuedFrame& frame, const std::string& answer) override {
                ++heldCount;
                tell(QStringLiteral("The frame received %1 is held (the server failed it while "
                                    "it took others) and sent again after a day: %2")
                         .arg(PathText(UtcTimeText(frame.timeSeconds)), PathText(answer)));
            }
            void retrying(const QueuedFrame& frame, const std::string& reason,
                          double seconds) override {
                const QString text =
                    QStringLiteral("The frame received %1 is sent again in %2 s: %3")
                        .arg(PathText(UtcTimeText(frame.timeSeconds)))
                        .arg(seconds, 0, 'f', 1)
                        .arg(PathText(reason));
                // A retry does not advance done_. It passes the current count, so the bar holds
                // while the status shows the wait.
                QMetaObject::invokeMethod(
                    dialog_, [d = dialog_, text, done = done_] { d->showSendProgress(done, text); },
                    Qt::QueuedConnection);
            }
            std::int64_t rejectedCount = 0;
            std::int64_t heldCount = 0;

          private:
            void tell(const QString& said) {
                // done_ rises for each frame answered (sent, rejected or held). It is captured by
                // value, so each queued call carries its own count.
                const std::int64_t done = ++done_;
                QMetaObject::invokeMethod(
                    dialog_, [d = dialog_, said, done] { d->showSendProgress(done, said); },
                    Qt::QueuedConnection);
            }
            UploadQueueDialog* dialog_;
            std::int64_t done_ = 0;
        };
        Reports reports(this);
        std::string problem;
        // This stays kQueueFailed when the queue cannot be opened; problem then holds the open's
        // reason.
        UploadRunEnd end = UploadRunEnd::kQueueFailed;
        // The queue's connection belongs to this thread.
        if (std::unique_ptr<UploadQueue> queue = OpenArchiveUploadQueue(archivePath_, problem)) {
            const auto http = MakeSystemHttpTransport();
            UploadSender sender(*http, *queue, satnogs_,
                                std::string("plovantis-") + PLOVANTIS_VERSION, reports, *stop_);
            end = sender.sendWaiting();
            problem = sender.problem();
        }
        QString text;
        // Example: 5 rejected and 2 held give "Done; 5 frames were rejected..." followed by " 2
        // frames are held...". Any end other than kQueueEmpty or kStopped shows the sender's
        // problem.
        switch (end) {
            case UploadRunEnd::kQueueEmpty:
                text = QStringLiteral("Every waiting frame was sent.");
                if (reports.rejectedCount > 0) {
                    text = QStringLiteral(
                               "Done; %1 frames were rejected and are kept with the "
                               "server's answer.")
                               .arg(reports.rejectedCount);
                }
                if (reports.heldCount > 0) {
                    text += QStringLiteral(
                                " %1 frames are held (the server failed them while it took "
                                "others) and sent again after a day.")
                                .arg(reports.heldCount);
                }
                break;
            case UploadRunEnd::kStopped:
                text = QStringLiteral("Cancelled; what was not sent stays queued.");
                break;
            default:
                text = PathText(problem) + QStringLiteral("\nWhat was not sent stays queued.");
                break;
        }
        QMetaObject::invokeMethod(
            this,
            [d = this, text, complete = end == UploadRunEnd::kQueueEmpty] {
                // The bar is filled only for a complete run; a cancelled or failed run leaves it
                // where it stopped.
                if (complete) d->progress->setValue(1000);
                d->finishSending(text);
            },
            Qt::QueuedConnection);
    });
}

void UploadQueueDialog::cancelSending() {
    if (!sending()) return;
    // This only signals the stop; the worker ends at its own pace and finishSending restores the
    // buttons.
    stop_->stop();
    sendStatus->setText(QStringLiteral("Cancelling..."));
}

void UploadQueueDialog::showSendProgress(std::int64_t done, const QString& text) {
    if (toSend_ > 0) {
        // Example: 37 frames answered of 200 gives 185. The result is capped at 1000 in case
        // answers outnumber the count taken before the send. With toSend_ 0 the bar is left alone.
        progress->setValue(static_cast<int>(std::min<std::int64_t>(done * 1000 / toSend_, 1000)));
    }
    sendStatus->setText(
        text.isEmpty() ? QStringLiteral("%1 of %2 frames sent...").arg(done).arg(toSend_) : text);
}

void UploadQueueDialog::finishSending(const QString& text) {
    finished_ = true;
    // The button text goes back to Close before the refresh.
    closeButton->setText(QStringLiteral("Close"));
    queueButton->setEnabled(true);
    refresh();
    // Set after refresh, so the run's result is what stays shown.
    sendStatus->setText(text);
}

void UploadQueueDialog::refresh() {
    // Each refresh rebuilds the list whole.
    frames->clear();
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(archivePath_, reason);
    if (!archive) {
        summary->setText(PathText(reason));
        // With no archive, both Queue and Send (through updateSendButton(0)) go off.
        queueButton->setEnabled(false);
        updateSendButton(0);
        return;
    }
    ArchiveUploadQueue queue(*archive);
    const std::optional<UploadQueueCounts> counts = queue.counts();
    const auto waiting = queue.waiting(kListedFrames);
    const auto rejected = queue.rejected(kListedFrames);
    const auto held = queue.held(kListedFrames);
    const auto sent = queue.sent(kListedFrames);
    // If any query fails, the archive's error is shown, the list stays empty and the buttons keep
    // their state.
    if (!counts || !waiting || !rejected || !held || !sent) {
        summary->setText(QStringLiteral("The upload queue of %1 cannot be read: %2")
                             .arg(PathText(archivePath_), PathText(archive->errorText())));
        return;
    }
    updateSendButton(counts->waiting);
    summary->setText(QStringLiteral("%1\nWaiting: %2    Sent: %3    Rejected: %4    Held: %5")
                         .arg(PathText(archivePath_))
                         .arg(counts->waiting)
                         .arg(counts->sent)
                         .arg(counts->rejected)
                         .arg(counts->held));
    // Rows go in the order held, rejected, waiting, sent. Each state lists at most kListedFrames
    // of its newest frames.
    for (const RejectedUpload& h : *held) {
        frames->addTopLevelItem(FrameRow(QStringLiteral("held"), h.frame, PathText(h.answer)));
    }
    for (const RejectedUpload& r : *rejected) {
        frames->addTopLevelItem(FrameRow(QStringLiteral("rejected"), r.frame, PathText(r.answer)));
    }
    for (const QueuedFrame& f : *waiting) {
        frames->addTopLevelItem(FrameRow(QStringLiteral("waiting"), f, {}));
    }
    for (const QueuedFrame& f : *sent) {
        frames->addTopLevelItem(FrameRow(QStringLiteral("sent"), f, {}));
    }
}

void UploadQueueDialog::queueCaptureFile() {
    const CaptureSelection chosen = dialogs_.chooseCaptureFiles(
        this, {QStringLiteral("KISS Files (*.kss)"), QStringLiteral("All Files (*)")}, {});
    // A cancelled or failed choice changes nothing.
    if (chosen.outcome != CaptureSelection::Outcome::Chosen) return;
    // Each file chosen is counted, asked about and queued in turn.
    for (const QString& file : chosen.paths) queueCapture(file);
    // One refresh after all the files shows their combined effect.
    refresh();
}

void UploadQueueDialog::queueCapture(const QString& file) {
    const std::string path = PathBytes(file);
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(archivePath_, reason);
    std::optional<std::int64_t> count;
    // The count of frames that would be newly queued; nullopt with a reason when the count fails.
    if (archive) count = CountFramesToQueue(*archive, path, settings_, reason);
    if (!count) {
        dialogs_.message(this,
                         QStringLiteral("%1 cannot be queued: %2").arg(file, PathText(reason)),
                         kTitle, MessageIcon::Warning);
        return;
    }
    // Zero means everything was queued before; the user is told, and no import runs.
    if (*count == 0) {
        dialogs_.message(this,
                         QStringLiteral("Every frame of the satellite in %1 with a reception time "
                                        "was queued before; nothing is queued again.")
                             .arg(file),
                         kTitle, MessageIcon::Information);
        return;
    }
    if (!dialogs_.ask(this,
                      QStringLiteral("Queue %1 frames of %2 for upload to SatNOGS, with their "
                                     "reception times?")
                          .arg(*count)
                          .arg(file),
                      kTitle)) {
        return;
    }
    // A copy with queueUpload on makes this import queue its frames; the dialog's own settings
    // stay as they were.
    ImportSettings settings = settings_;
    settings.queueUpload = true;
    bool ok = false;
    {
        // The block ends the import's objects before any message is shown.
        ArchiveImport import(*archive, settings);
        Module1 m;
        StartLoad(m);
        NullListener listener;
        const ReadOutcome read = ReadKissFile(m, path, listener, &TapOnly(), &import);
        // import.finish() runs whatever the read's outcome, since it is the left operand. The
        // read's reason is preferred when the read failed.
        ok = import.finish() && read.ok;
        reason = !read.ok ? read.reason : import.error();
    }
    if (!ok) {
        dialogs_.message(
            this, QStringLiteral("%1 could not be queued whole: %2").arg(file, PathText(reason)),
            kTitle, MessageIcon::Warning);
    }
}

// --- FetchDialog ---

FetchDialog::FetchDialog(QWidget* parent, std::string archivePath, SatnogsSettings settings,
                         ImportSettings importSettings, QString confIniPath)
    : QDialog(parent),
      archivePath_(std::move(archivePath)),
      settings_(std::move(settings)),
      importSettings_(std::move(importSettings)),
      confIniPath_(std::move(confIniPath)) {
    setWindowTitle(QStringLiteral("Fetch from SatNOGS"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const std::int64_t now = SystemUtcSeconds();
    // The default range runs from kDefaultFetchDays (7) days ago to now, as UTC texts that
    // startFetch parses back.
    from = new QLineEdit(PathText(UtcTimeText(now - kDefaultFetchDays * 86400)), this);
    to = new QLineEdit(PathText(UtcTimeText(now)), this);
    from->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    to->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    form->addRow(QStringLiteral("From (UTC):"), from);
    form->addRow(QStringLiteral("To (UTC):"), to);
    layout->addLayout(form);
    source = new QLabel(this);
    source->setWordWrap(true);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the paths can be copied
    layout->addWidget(source);
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    progress->setValue(0);
    layout->addWidget(progress);
    status = new QLabel(this);
    status->setWordWrap(true);
    // Three reserved lines keep the dialog from jumping as the wrapped status text changes length.
    status->setMinimumHeight(status->fontMetrics().height() * 3);
    layout->addWidget(status);
    auto* buttons = new QHBoxLayout;
    fetchButton = new QPushButton(QStringLiteral("Fetch"), this);
    cancelButton = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(fetchButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(fetchButton, &QPushButton::clicked, this, &FetchDialog::startFetch);
    connect(cancelButton, &QPushButton::clicked, this, &FetchDialog::reject);
    checkSettings();
    resize(460, sizeHint().height());
}

void FetchDialog::showEvent(QShowEvent* event) {
    // The token file may have been made since the window was last shown.
    if (!fetching()) checkSettings();
    QDialog::showEvent(event);
}

void FetchDialog::checkSettings() {
    QStringList missing;
    if (!settings_.noradId) {
        // conf.ini is read once, at start: a NORAD_ID added later counts from the next start.
        missing << QStringLiteral(
                       "Fetching needs the satellite's NORAD_ID in %1%2, read when the "
                       "program starts.")
                       .arg(QDir::toNativeSeparators(confIniPath_),
                            QFileInfo::exists(confIniPath_) ? QString()
                                                            : QStringLiteral(" (not there yet)"));
    }
    // The token is looked up on every call, so a token file made later is found.
    const TokenLookup token = FindSatnogsToken();
    if (!token.token) {
        QString problem = PathText(token.problem);
        // Guarded so an empty problem text is not indexed.
        if (!problem.isEmpty()) problem[0] = problem[0].toUpper();
        missing << problem + QLatin1Char('.');
    }
    if (missing.isEmpty()) {
        source->setText(QStringLiteral("Frames of NORAD %1 from %2")
                            .arg(*settings_.noradId)
                            .arg(QString::fromStdString(settings_.url)));
    } else {
        source->setText(missing.join(QLatin1Char('\n')));
    }
    // During a fetch the button keeps the state startFetch gave it.
    if (!fetching()) fetchButton->setEnabled(missing.isEmpty());
}

FetchDialog::~FetchDialog() {
    if (stop_) stop_->stop();
    if (worker_.joinable()) worker_.join();
}

void FetchDialog::reject() {
    if (fetching()) {
        cancelFetch();
        return;
    }
    QDialog::reject();
}

void FetchDialog::cancelFetch() {
    if (!fetching()) return;
    stop_->stop();
    status->setText(QStringLiteral("Cancelling..."));
}

void FetchDialog::startFetch() {
    if (fetching()) return;
    const std::string fromText = PathBytes(from->text().trimmed());
    const std::string toText = PathBytes(to->text().trimmed());
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    // Only texts of 19 characters, the length of "YYYY-MM-DD HH:MM:SS", are parsed; other lengths
    // stay nullopt. An equal start and end is accepted.
    if (fromText.size() == 19) start = UtcSecondsOfText(fromText);
    if (toText.size() == 19) end = UtcSecondsOfText(toText);
    if (!start.has_value() || !end.has_value() || start.value() > end.value()) {
        status->setText(
            QStringLiteral("The range needs two UTC times \"YYYY-MM-DD HH:MM:SS\", the first not "
                           "later than the second."));
        return;
    }
    // Rechecked so `source` shows the current problems. The token is looked up again for this run,
    // and a missing one returns here without starting.
    checkSettings();
    const TokenLookup token = FindSatnogsToken();
    if (!settings_.noradId || !token.token) return;  // said in `source`
    // Assigning to a joinable std::thread calls std::terminate, so the previous worker is joined
    // first.
    if (worker_.joinable()) worker_.join();
    finished_ = false;
    stop_ = std::make_unique<StopSignal>();
    progress->setValue(0);
    status->setText(QStringLiteral("Fetching..."));
    fetchButton->setEnabled(false);
    from->setEnabled(false);
    to->setEnabled(false);
    cancelButton->setText(QStringLiteral("Cancel"));
    worker_ =
        std::thread([this, range = FetchRange{start.value(), end.value()}, secret = *token.token] {
            // The pages go into the archive as they come.
            class Reports final : public FetchArchiver {
              public:
                Reports(Archive& archive, const std::string& url, const ImportSettings& settings,
                        FetchDialog* dialog, FetchRange range)
                    : FetchArchiver(archive, url, settings), dialog_(dialog), range_(range) {}
                std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
                void progress(int pages, std::int64_t count, const std::string& oldest) override {
                    const std::optional<std::int64_t> at =
                        oldest.size() >= 19 ? UtcSecondsOfText(oldest) : std::nullopt;
                    const double span = static_cast<double>(range_.toSeconds - range_.fromSeconds);
                    // The fraction is how far back from the range's end the oldest frame so far
                    // reaches. Example: in a 10-day range, an oldest frame 4 days before the end
                    // gives 0.4. An unreadable time or a zero span gives 0.
                    const double done =
                        at && span > 0 ? static_cast<double>(range_.toSeconds - *at) / span : 0;
                    const std::chrono::duration<double> elapsed =
                        std::chrono::steady_clock::now() - start_;
                    const std::optional<double> left =
                        FetchSecondsLeft(range_, oldest, elapsed.count());
                    QString text = QStringLiteral("%1 pages, %2 frames, back to %3")
                                       .arg(pages)
                                       .arg(count)
                                       .arg(PathText(oldest));
                    // The time-left estimate is added only when FetchSecondsLeft gives one.
                    if (left) text += QStringLiteral(", ") + PathText(TimeLeftText(*left));
                    QMetaObject::invokeMethod(
                        dialog_, [d = dialog_, done, text] { d->showProgress(done, text); },
                        Qt::QueuedConnection);
                }
                void retrying(const std::string& reason, double seconds) override {
                    const QString text = QStringLiteral("Asked again in %1 s: %2")
                                             .arg(seconds, 0, 'f', 1)
                                             .arg(PathText(reason));
                    QMetaObject::invokeMethod(
                        dialog_, [d = dialog_, text] { d->showProgress(-1, text); },
                        Qt::QueuedConnection);
                }

              private:
                FetchDialog* dialog_;
                FetchRange range_;
            };
            QString text;
            FetchResult result;
            std::string reason;
            std::unique_ptr<Archive> archive = Archive::Open(archivePath_, reason);
            if (!archive) {
                text = PathText(reason);
            } else {
                Reports reports(*archive, settings_.url, importSettings_, this, range);
                const auto http = MakeSystemHttpTransport();
                result = FetchSatnogsFrames(*http, settings_, secret, range, reports, *stop_);
                // The archiver is told whether the fetch completed; its counts are reported even
                // for a partial fetch.
                const FetchArchived archived = reports.finish(result.complete);
                text = QStringLiteral(
                           "%1 frames fetched: %2 beacons, %3 new, %4 extended beacons; %5 new "
                           "receptions in the archive.")
                           .arg(result.frames)
                           .arg(archived.counts.beacons)
                           .arg(archived.counts.newBeacons)
                           .arg(archived.counts.extendedBeacons)
                           .arg(archived.counts.newReceptions);
                if (!archived.ok) {
                    text += QStringLiteral("\nThe archive: ") + PathText(archived.error);
                }
            }
            // Skipped when the archive failed to open, since the text already holds that reason.
            if (archive && !result.complete) {
                text += QStringLiteral("\n") + (stop_->stopped() ? QStringLiteral("Cancelled; what "
                                                                                  "came is kept.")
                                                                 : PathText(result.problem));
            }
            QMetaObject::invokeMethod(
                this,
                [d = this, text, complete = result.complete] {
                    // The bar is filled only when the fetch completed.
                    if (complete) d->progress->setValue(1000);
                    d->finish(text);
                },
                Qt::QueuedConnection);
        });
}

void FetchDialog::showProgress(double fraction, const QString& text) {
    // Clamped to 0..1, then scaled to thousandths.
    if (fraction >= 0) progress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
    status->setText(text);
}

void FetchDialog::finish(const QString& text) {
    finished_ = true;
    status->setText(text);
    // The button comes back on whatever the settings; startFetch checks them again on the next
    // click.
    fetchButton->setEnabled(true);
    from->setEnabled(true);
    to->setEnabled(true);
    cancelButton->setText(QStringLiteral("Close"));
}

}  // namespace plovantis
