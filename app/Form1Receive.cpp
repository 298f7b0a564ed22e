// Live reception in the window: the link layer run by Qt's event loop (QtLink), the view that
// follows the newest beacon and the chart drawn at most twice a second.
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include "Dialogs.h"
#include "Form1.h"
#include "QtLink.h"
#include "QtText.h"
#include "ReceptionDialog.h"
#include "SatnogsUploads.h"
#include "archive/ArchiveWorker.h"
#include "input/LiveCapture.h"
#include "input/links/Link.h"

namespace plovantis {

namespace {
constexpr int kChartIntervalMs = 500;  // at most two drawings a second
}  // namespace

void Form1::ReceiveFromModem() {
    if (receiving()) {
        StopReceiving();
        return;
    }
    const std::optional<ReceptionSettings> chosen =
        dialogs_.chooseReception(this, RememberedReceptionSettings());
    if (!chosen) return;
    RememberReceptionSettings(*chosen);
    startReception(*chosen);
}

void Form1::StopReceiving() {
    endReception();
}

bool Form1::openLiveCapture(const QString& path) {
    // A new load, as "Open Kiss File" starts one, of the capture being written: nothing of the
    // view before it stays (the last beacon's time above an empty grid).
    beginLoad();
    const std::string bytes = PathBytes(path);
    List3 = {bytes};
    m_.CurrentFile = bytes;
    Text4->setText(path);
    const LiveOutcome opened = live_->open(bytes);
    if (!opened.ok) {
        reportWriteFailure(QStringLiteral("The capture file"), path,
                           QString::fromLocal8Bit(opened.reason));
        return false;
    }
    storeFullSaid_ = false;
    // The view as a load of the capture leaves it (an existing capture has been read), at its
    // newest beacon.
    constexpr std::int16_t kLoadChannel = 5;
    Option1[kLoadChannel]->setChecked(true);
    Option1_Click(kLoadChannel);
    followNewBeacons(0, true);
    liveShownCount_ = m_.BeaconCount.asNumber();
    return true;
}

void Form1::startReception(const ReceptionSettings& settings) {
    endReception();
    LinkSettings link;
    link.kind = settings.kind;
    link.host = settings.host.toStdString();
    link.port = static_cast<std::uint16_t>(settings.port);
    link.device = PathBytes(settings.device);
    link.speed = static_cast<std::uint32_t>(settings.speed);
    link.idleTimeoutSeconds =
        LinkKindOf(settings.kind).transport == LinkTransport::Tcp ? settings.idleTimeoutSeconds : 0;
    link.rotateDaily = settings.rotateDaily;
    liveCaptureBase_ = settings.capturePath;

    if (!uploads_->beginReception()) return;
    live_ = std::make_unique<LiveCapture>(m_, *this);
    if (archive()) {
        // One capture for every day: each frame archived in its own transaction, right after it
        // is recorded.
        archive()->setLive(true);
        live_->setTap(archive(), LinkSourceName(link));
    }
    const QString path =
        settings.rotateDaily
            ? PathText(DailyPath(PathBytes(settings.capturePath), SystemUtcSeconds()))
            : settings.capturePath;
    if (!openLiveCapture(path)) {
        live_.reset();
        if (archive()) archive()->setLive(false);
        uploads_->endReception();
        return;
    }
    connected_ = false;
    MnuReceive->setText(QStringLiteral("Stop &Receiving"));

    link_ = new QtLink(this);
    runner_ = std::make_unique<LinkRunner>(link, *live_, *link_, *link_);
    link_->attach(*runner_);
    link_->afterRead = [this] { afterLinkRead(); };
    link_->onFatal = [this] { endReception(); };  // says why in a box
    link_->onStatus = [this](const LinkStatus& status) { showLinkStatus(status); };
    link_->onNewDay = [this](std::int64_t now) { return startNewDay(now); };
    chartTimer_ = new QTimer(this);
    chartTimer_->setSingleShot(true);
    connect(chartTimer_, &QTimer::timeout, this, [this] { DrawChannelChart(m_.SelectedChannel); });
    runner_->start();
}

bool Form1::startNewDay(std::int64_t utcSeconds) {
    const LiveOutcome closed = live_->close();
    if (!closed.ok) return false;  // endReception says why
    List5->addItem(PathText(live_->path()) + QStringLiteral(" has been written"));
    return openLiveCapture(PathText(DailyPath(PathBytes(liveCaptureBase_), utcSeconds)));
}

void Form1::afterLinkRead() {
    if (!live_) return;
    showPendingHexLog();
    // The navigator still stands where the operator left it among the beacons it knew.
    const bool showedNewest = liveShownCount_ == 0 || HScroll1->value() == liveShownCount_;
    followNewBeacons(liveShownCount_, showedNewest);
    liveShownCount_ = m_.BeaconCount.asNumber();
    showReceptionStatus();
}

void Form1::showLinkStatus(const LinkStatus& status) {
    connected_ = status.state == LinkStatus::State::Open;
    if (connected_) {
        showReceptionStatus();
        return;
    }
    Text4->setText(QString::fromStdString(status.text));
}

void Form1::followNewBeacons(std::int32_t countBefore, bool showedNewest) {
    const std::int32_t count = m_.BeaconCount.asNumber();
    if (count == countBefore) return;
    if (showedNewest) {
        updateCounterAndRange();
        {
            const QSignalBlocker quiet(HScroll1);
            HScroll1->setValue(count);
        }
        HScroll1_Change();
    } else {
        // Stepped back: the operator's beacon stays; only the navigator's maximum grows.
        updateCounterAndRange();
    }
    if (!chartTimer_) {
        DrawChannelChart(m_.SelectedChannel);
    } else if (!chartTimer_->isActive()) {
        chartTimer_->start(kChartIntervalMs);
    }
}

void Form1::showReceptionStatus() {
    if (!live_) return;
    if (m_.DroppedBeaconCount > 0 && !storeFullSaid_) {
        // Once, without a box: the capture still receives every beacon.
        storeFullSaid_ = true;
        const QString note = QStringLiteral(
                                 "The beacon store is full (%1 beacons): further beacons go "
                                 "into the capture file only")
                                 .arg(kStoreSlots);
        Text4->setText(note);
        List5->addItem(note);
        return;
    }
    if (!connected_ || !runner_) return;
    const std::int64_t beacons =
        static_cast<std::int64_t>(m_.BeaconCount.asNumber()) + m_.DroppedBeaconCount;
    Text4->setText(QStringLiteral("receiving from %1: %2 beacons")
                       .arg(QString::fromStdString(runner_->peerName()))
                       .arg(beacons) +
                   uploads_->queuedText());
}

void Form1::endReception(bool quiet) {
    if (!live_) return;
    if (runner_) runner_->stop();
    runner_.reset();
    if (link_) {
        link_->close();
        link_->deleteLater();  // it may be the one whose report ends the reception
        link_ = nullptr;
    }
    const bool chartWaiting = chartTimer_ && chartTimer_->isActive();
    delete chartTimer_;
    chartTimer_ = nullptr;
    const std::string failedBefore = live_->error();
    const LiveOutcome closed = live_->close();
    const QString path = PathText(live_->path());
    const bool nothingReceived = closed.ok && live_->counts().recorded == 0;
    const bool removed = nothingReceived && live_->removeIfNothingReceived();
    live_.reset();
    connected_ = false;
    MnuReceive->setText(QStringLiteral("Receive from &Modem..."));
    if (archive()) archive()->setLive(false);
    uploads_->endReception();  // the sender goes on with what waits
    if (quiet) return;
    followArchiving();

    showPendingHexLog();
    if (chartWaiting) DrawChannelChart(m_.SelectedChannel);
    List5->addItem(QStringLiteral("Beacons: ") + QString::number(m_.BeaconCount.asNumber()));
    List5->addItem(QStringLiteral("extBeacons: ") + QString::number(m_.ExtendedBeaconCount));
    if (!closed.ok) {
        Text4->clear();
        reportWriteFailure(
            QStringLiteral("The capture file"), path,
            QString::fromLocal8Bit(failedBefore.empty() ? closed.reason : failedBefore));
        return;
    }
    if (removed) {
        Text4->setText(path +
                       QStringLiteral(": nothing was received; the empty capture was removed"));
    } else if (nothingReceived) {
        Text4->setText(path +
                       QStringLiteral(": nothing was received; the capture was left as it was"));
    } else {
        Text4->setText(path + QStringLiteral(" has been written"));
    }
}

void Form1::closeEvent(QCloseEvent* event) {
    endReception();
    QMainWindow::closeEvent(event);
}

}  // namespace plovantis
