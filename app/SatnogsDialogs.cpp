#include "SatnogsDialogs.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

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
    auto* row =
        new QTreeWidgetItem({state, PathText(UtcTimeText(frame.timeSeconds)), kind, answer});
    row->setToolTip(2, Latin1(HexText(frame.frame)));
    row->setToolTip(3, answer);
    return row;
}

}  // namespace

// --- UploadQueueDialog ---

UploadQueueDialog::UploadQueueDialog(QWidget* parent, std::string archivePath,
                                     ImportSettings settings, Dialogs& dialogs)
    : QDialog(parent),
      archivePath_(std::move(archivePath)),
      settings_(std::move(settings)),
      dialogs_(dialogs) {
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
    auto* note = new QLabel(
        QStringLiteral("Frames are sent while a reception runs with UPLOAD=YES in conf.ini, or by "
                       "plovantis-decode --archive FILE --send-queue. A rejected frame is kept "
                       "with the server's answer and never sent again."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout;
    queueButton = new QPushButton(QStringLiteral("Queue a Capture File..."), this);
    auto* refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(queueButton);
    buttons->addStretch(1);
    buttons->addWidget(refreshButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    connect(queueButton, &QPushButton::clicked, this, &UploadQueueDialog::queueCaptureFile);
    connect(refreshButton, &QPushButton::clicked, this, &UploadQueueDialog::refresh);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    resize(760, 420);
    refresh();
}

void UploadQueueDialog::refresh() {
    frames->clear();
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(archivePath_, reason);
    if (!archive) {
        summary->setText(PathText(reason));
        queueButton->setEnabled(false);
        return;
    }
    ArchiveUploadQueue queue(*archive);
    const std::optional<UploadQueueCounts> counts = queue.counts();
    const auto waiting = queue.waiting(kListedFrames);
    const auto rejected = queue.rejected(kListedFrames);
    const auto sent = queue.sent(kListedFrames);
    if (!counts || !waiting || !rejected || !sent) {
        summary->setText(QStringLiteral("The upload queue of %1 cannot be read: %2")
                             .arg(PathText(archivePath_), PathText(archive->errorText())));
        return;
    }
    summary->setText(QStringLiteral("%1\nWaiting: %2    Sent: %3    Rejected: %4")
                         .arg(PathText(archivePath_))
                         .arg(counts->waiting)
                         .arg(counts->sent)
                         .arg(counts->rejected));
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
    if (chosen.outcome != CaptureSelection::Outcome::Chosen) return;
    // Each file chosen is counted, asked about and queued in turn.
    for (const QString& file : chosen.paths) queueCapture(file);
    refresh();
}

void UploadQueueDialog::queueCapture(const QString& file) {
    const std::string path = PathBytes(file);
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(archivePath_, reason);
    std::optional<std::int64_t> count;
    if (archive) count = CountFramesToQueue(*archive, path, settings_, reason);
    if (!count) {
        dialogs_.message(this,
                         QStringLiteral("%1 cannot be queued: %2").arg(file, PathText(reason)),
                         kTitle, MessageIcon::Warning);
        return;
    }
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
    ImportSettings settings = settings_;
    settings.queueUpload = true;
    bool ok = false;
    {
        ArchiveImport import(*archive, settings);
        Module1 m;
        StartLoad(m);
        NullListener listener;
        const ReadOutcome read = ReadKissFile(m, path, listener, &TapOnly(), &import);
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
                         ImportSettings importSettings)
    : QDialog(parent),
      archivePath_(std::move(archivePath)),
      settings_(std::move(settings)),
      importSettings_(std::move(importSettings)) {
    setWindowTitle(QStringLiteral("Fetch from SatNOGS"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const std::int64_t now = SystemUtcSeconds();
    from = new QLineEdit(PathText(UtcTimeText(now - kDefaultFetchDays * 86400)), this);
    to = new QLineEdit(PathText(UtcTimeText(now)), this);
    from->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    to->setPlaceholderText(QStringLiteral("YYYY-MM-DD HH:MM:SS"));
    form->addRow(QStringLiteral("From (UTC):"), from);
    form->addRow(QStringLiteral("To (UTC):"), to);
    layout->addLayout(form);
    auto* source = new QLabel(QStringLiteral("Frames of NORAD %1 from %2")
                                  .arg(settings_.noradId ? QString::number(*settings_.noradId)
                                                         : QStringLiteral("(NORAD_ID not set)"))
                                  .arg(QString::fromStdString(settings_.url)),
                              this);
    layout->addWidget(source);
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    progress->setValue(0);
    layout->addWidget(progress);
    status = new QLabel(this);
    status->setWordWrap(true);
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
    resize(460, sizeHint().height());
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
    if (fromText.size() == 19) start = UtcSecondsOfText(fromText);
    if (toText.size() == 19) end = UtcSecondsOfText(toText);
    if (!start.has_value() || !end.has_value() || start.value() > end.value()) {
        status->setText(
            QStringLiteral("The range needs two UTC times \"YYYY-MM-DD HH:MM:SS\", the first not "
                           "later than the second."));
        return;
    }
    if (!settings_.noradId) {
        status->setText(QStringLiteral("The fetch needs the satellite's NORAD_ID in conf.ini."));
        return;
    }
    const TokenLookup token = FindSatnogsToken();
    if (!token.token) {
        status->setText(PathText(token.problem));
        return;
    }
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
                void progress(int pages, std::int64_t count, const std::string& oldest) override {
                    const std::optional<std::int64_t> at =
                        oldest.size() >= 19 ? UtcSecondsOfText(oldest) : std::nullopt;
                    const double span = static_cast<double>(range_.toSeconds - range_.fromSeconds);
                    const double done =
                        at && span > 0 ? static_cast<double>(range_.toSeconds - *at) / span : 0;
                    const QString text = QStringLiteral("%1 pages, %2 frames, back to %3")
                                             .arg(pages)
                                             .arg(count)
                                             .arg(PathText(oldest));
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
            if (archive && !result.complete) {
                text += QStringLiteral("\n") + (stop_->stopped() ? QStringLiteral("Cancelled; what "
                                                                                  "came is kept.")
                                                                 : PathText(result.problem));
            }
            QMetaObject::invokeMethod(
                this,
                [d = this, text, complete = result.complete] {
                    if (complete) d->progress->setValue(1000);
                    d->finish(text);
                },
                Qt::QueuedConnection);
        });
}

void FetchDialog::showProgress(double fraction, const QString& text) {
    if (fraction >= 0) progress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
    status->setText(text);
}

void FetchDialog::finish(const QString& text) {
    finished_ = true;
    status->setText(text);
    fetchButton->setEnabled(true);
    from->setEnabled(true);
    to->setEnabled(true);
    cancelButton->setText(QStringLiteral("Close"));
}

}  // namespace plovantis
