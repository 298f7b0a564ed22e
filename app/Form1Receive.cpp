// Live reception in the window: the QTcpSocket that feeds LiveCapture, the retry, the view that
// follows the newest beacon and the chart drawn at most twice a second.
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>
#include <array>

#include "Dialogs.h"
#include "Form1.h"
#include "QtText.h"
#include "ReceptionDialog.h"
#include "archive/ArchiveWorker.h"
#include "input/LiveCapture.h"

namespace plovantis {

namespace {
constexpr int kRetryMs = 2000;
constexpr int kChartIntervalMs = 500;  // at most two drawings a second
constexpr qint64 kReadChunk = 64 * 1024;
}  // namespace

void Form1::ReceiveKissTcp() {
    if (receiving()) {
        StopReceiving();
        return;
    }
    ReceptionSettings proposal = DefaultReceptionSettings();
    proposal.host = liveHost_;
    proposal.port = livePort_;
    const std::optional<ReceptionSettings> chosen = dialogs_.chooseReception(this, proposal);
    if (!chosen) return;
    startReception(*chosen);
}

void Form1::StopReceiving() {
    endReception();
}

void Form1::startReception(const ReceptionSettings& settings) {
    endReception();
    liveHost_ = settings.host;
    livePort_ = settings.port;
    // A new load, as "Open Kiss File" starts one, of the capture being written.
    SetupChannels();
    for (QLineEdit* box : Text1) box->clear();
    StartLoad(m_);
    const std::string path = PathBytes(settings.capturePath);
    List3 = {path};
    m_.CurrentFile = path;
    Text4->setText(settings.capturePath);

    live_ = std::make_unique<LiveCapture>(m_, *this);
    if (archive_) {
        // Each frame archived in its own transaction, right after it is in the capture.
        archive_->setLive(true);
        live_->setTap(archive_.get(),
                      "kiss-tcp " + liveHost_.toStdString() + ":" + std::to_string(livePort_));
    }
    const LiveOutcome opened = live_->open(path);
    if (!opened.ok) {
        live_.reset();
        if (archive_) archive_->setLive(false);
        reportWriteFailure(QStringLiteral("The capture file"), settings.capturePath,
                           QString::fromLocal8Bit(opened.reason));
        return;
    }
    storeFullSaid_ = false;
    connected_ = false;
    MnuReceiveKiss->setText(QStringLiteral("Stop Receiving"));

    // The view as a load of the capture leaves it (an existing capture has been read), at its
    // newest beacon.
    constexpr std::int16_t kLoadChannel = 5;
    Option1[kLoadChannel]->setChecked(true);
    Option1_Click(kLoadChannel);
    followNewBeacons(0, true);

    socket_ = new QTcpSocket(this);
    socket_->setReadBufferSize(4 * kReadChunk);  // the rest waits in the system's buffers
    connect(socket_, &QTcpSocket::connected, this, [this] {
        connected_ = true;
        showReceptionStatus();
    });
    connect(socket_, &QTcpSocket::readyRead, this, &Form1::readFromModem);
    connect(socket_, &QTcpSocket::errorOccurred, this, &Form1::modemFailed);
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &Form1::connectToModem);
    chartTimer_ = new QTimer(this);
    chartTimer_->setSingleShot(true);
    connect(chartTimer_, &QTimer::timeout, this, [this] { DrawChannelChart(m_.SelectedChannel); });
    connectToModem();
}

void Form1::connectToModem() {
    if (!socket_) return;
    Text4->setText(QStringLiteral("connecting to %1:%2").arg(liveHost_).arg(livePort_));
    socket_->connectToHost(liveHost_, static_cast<quint16>(livePort_));
}

void Form1::readFromModem() {
    if (!live_ || !socket_) return;
    const std::int32_t before = m_.BeaconCount.asNumber();
    const bool showedNewest = before == 0 || HScroll1->value() == before;
    std::array<char, kReadChunk> buffer;
    qint64 got = 0;
    while ((got = socket_->read(buffer.data(), kReadChunk)) > 0) {
        const bool written = live_->feed(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
        if (!written) {
            endReception();  // says why in a box: nothing more can be recorded
            return;
        }
    }
    showPendingHexLog();
    followNewBeacons(before, showedNewest);
    showReceptionStatus();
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
    if (!connected_) return;
    const std::int64_t beacons =
        static_cast<std::int64_t>(m_.BeaconCount.asNumber()) + m_.DroppedBeaconCount;
    Text4->setText(QStringLiteral("receiving from %1:%2: %3 beacons")
                       .arg(liveHost_)
                       .arg(livePort_)
                       .arg(beacons));
}

void Form1::modemFailed() {
    if (!live_ || !socket_ || retryTimer_->isActive()) return;
    const QAbstractSocket::SocketError error = socket_->error();
    if (connected_) readFromModem();  // what came before the end still counts
    if (!live_) return;
    live_->connectionLost();
    const QString peer = QStringLiteral("%1:%2").arg(liveHost_).arg(livePort_);
    QString what;
    if (connected_) {
        what = QStringLiteral("connection to %1 lost").arg(peer);
    } else if (error == QAbstractSocket::ConnectionRefusedError) {
        what = QStringLiteral("connection to %1 refused").arg(peer);
    } else {
        what = QStringLiteral("cannot connect to %1: %2").arg(peer, socket_->errorString());
    }
    connected_ = false;
    socket_->abort();
    Text4->setText(what + QStringLiteral(", retrying every 2 seconds"));
    retryTimer_->start(kRetryMs);
}

void Form1::endReception(bool quiet) {
    if (!live_) return;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    delete retryTimer_;
    retryTimer_ = nullptr;
    const bool chartWaiting = chartTimer_ && chartTimer_->isActive();
    delete chartTimer_;
    chartTimer_ = nullptr;
    const std::string failedBefore = live_->error();
    const LiveOutcome closed = live_->close();
    const QString path = PathText(live_->path());
    live_.reset();
    connected_ = false;
    MnuReceiveKiss->setText(QStringLiteral("Receive KISS over TCP..."));
    if (archive_) archive_->setLive(false);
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
    Text4->setText(path + QStringLiteral(" has been written"));
}

void Form1::closeEvent(QCloseEvent* event) {
    endReception();
    QMainWindow::closeEvent(event);
}

}  // namespace plovantis
