/*
 * Runs one Reception at a time for the window: start turns the dialog's settings into
 * ReceptionOptions, lets the window refuse, wires a QtLink to the reception's link and plugs this
 * object in as beacon sink and listener; stop tears it down and sums up. Beacons are not shown one
 * by one: after each read, follow compares BeaconCount with shownCount_, hands the new ones to the
 * window and lets a single-shot timer coalesce the chart's drawing. While stop runs, ending_
 * diverts capture failures into endedPath_ and endFailure_ so they are reported once, after the
 * reception is gone.
 */
#include "LiveReceptionView.h"

#include <QTimer>

#include "Dialogs.h"
#include "QtLink.h"
#include "QtText.h"

namespace plovantis {

namespace {
// One single-shot timer of this length, restarted only when idle, so at most one drawing each 500
// ms.
constexpr int kChartIntervalMs = 500;  // at most two drawings a second
}  // namespace

LiveReceptionView::LiveReceptionView(Module1& state, CoreListener& core,
                                     LiveReceptionWindow& window, QObject* parent)
    : QObject(parent), m_(state), core_(core), window_(window) {}

// Quiet: the window is going, so nothing more is shown.
LiveReceptionView::~LiveReceptionView() {
    stop(true);
}

const std::string& LiveReceptionView::capturePath() const {
    // A static empty string keeps the returned reference valid when no reception runs.
    static const std::string kNone;
    return reception_ ? reception_->capturePath() : kNone;
}

bool LiveReceptionView::start(const ReceptionSettings& settings) {
    // A running reception ends first, saying how its capture closed.
    stop();
    ReceptionOptions options;
    options.link.kind = settings.kind;
    options.link.host = settings.host.toStdString();
    options.link.port = static_cast<std::uint16_t>(settings.port);
    options.link.device = PathBytes(settings.device);
    options.link.speed = static_cast<std::uint32_t>(settings.speed);
    // The idle timeout is kept only for link kinds that have one; 0 for the others.
    options.link.idleTimeoutSeconds =
        LinkKindOf(settings.kind).idleTimeout ? settings.idleTimeoutSeconds : 0;
    options.link.rotateDaily = settings.rotateDaily;
    options.capture = PathBytes(settings.capturePath);
    options.storeBeacons = true;  // the view reads the store

    // Refused before anything is made, so there is nothing to undo.
    if (!window_.receptionStarting()) return false;
    options.archive = window_.receptionArchive();
    connected_ = false;
    failureSaid_ = false;
    link_ = new QtLink(this);
    // Names the private base explicitly, as the sink is given below.
    ReceptionListener& reports = *this;
    reception_ = std::make_unique<Reception>(std::move(options), m_, core_, *link_, reports);
    reception_->addSink(static_cast<BeaconSink&>(*this));
    link_->attach(reception_->link());
    link_->afterRead = [this] { afterRead(); };
    // A fatal link report ends the reception with its summary.
    link_->onFatal = [this] { stop(); };  // says why in a box
    // A failed start undoes what was made; receivingChanged(true) was never sent, so only
    // receptionEnded is.
    if (reception_->start() != Reception::Started::Yes) {
        reception_.reset();
        link_->deleteLater();
        link_ = nullptr;
        window_.receptionEnded(true);
        return false;
    }
    window_.receivingChanged(true);
    // Made only after a successful start; until then follow draws the chart at once.
    chartTimer_ = new QTimer(this);
    chartTimer_->setSingleShot(true);
    connect(chartTimer_, &QTimer::timeout, this, [this] { window_.drawChart(); });
    return true;
}

bool LiveReceptionView::beginDay(const ReceptionDay& day) {
    window_.beginCaptureLoad(PathText(day.capture));
    // Zero makes the next read follow the newest beacon of the new day's load.
    shownCount_ = 0;
    return true;
}

bool LiveReceptionView::caughtUp() {
    // The view as a load of the capture leaves it (its earlier beacons), at its newest beacon.
    storeFullSaid_ = false;
    window_.showLoadedCapture();
    follow(true);
    return true;
}

void LiveReceptionView::afterRead() {
    window_.showPendingHexLog();
    // The navigator still stands where the operator left it among the beacons it knew.
    follow(shownCount_ == 0 || window_.navigatorValue() == shownCount_);
    showStatus();
}

void LiveReceptionView::follow(bool showedNewest) {
    const std::int32_t count = m_.BeaconCount.asNumber();
    // No new beacons: neither the view nor the timer is touched.
    if (count == shownCount_) return;
    window_.showNewBeacons(showedNewest);
    shownCount_ = count;
    // Without a timer the chart is drawn at once; an active timer already covers these beacons.
    if (!chartTimer_) {
        window_.drawChart();
    } else if (!chartTimer_->isActive()) {
        chartTimer_->start(kChartIntervalMs);
    }
}

void LiveReceptionView::linkStatus(const LinkStatus& status) {
    // Any state but Open shows the link's own text instead of the count.
    connected_ = status.state == LinkStatus::State::Open;
    if (connected_) {
        showStatus();
        return;
    }
    window_.showStatus(QString::fromStdString(status.text));
}

void LiveReceptionView::showStatus() {
    if (!reception_) return;
    // Shown once per load and in place of the count, which returns at the next status.
    if (m_.DroppedBeaconCount > 0 && !storeFullSaid_) {
        // Once, without a box: the capture still receives every beacon.
        storeFullSaid_ = true;
        const QString note = QStringLiteral(
                                 "The beacon store is full (%1 beacons): further beacons go "
                                 "into the capture file only")
                                 .arg(kStoreSlots);
        window_.showStatus(note);
        window_.addDebugLine(note);
        return;
    }
    // The beacon count is shown only while the link is open.
    if (!connected_) return;
    // Stored plus dropped beacons, so the number keeps rising after the store is full.
    const std::int64_t beacons =
        static_cast<std::int64_t>(m_.BeaconCount.asNumber()) + m_.DroppedBeaconCount;
    window_.showStatus(QStringLiteral("receiving from %1: %2 beacons")
                           .arg(QString::fromStdString(reception_->link().peerName()))
                           .arg(beacons) +
                       window_.uploadStatus());
}

void LiveReceptionView::notice(const std::string& text) {
    core_.showMessage({text, kProgramTitle, MessageIcon::Information});
}

void LiveReceptionView::captureFailed(const std::string& path, const std::string& reason) {
    // During stop the failure is only kept; stop reports it after the reception is gone.
    if (ending_) {
        endedPath_ = PathText(path);
        endFailure_ = QString::fromLocal8Bit(reason);
        return;
    }
    // Remembered so stop does not then claim the capture was written.
    failureSaid_ = true;
    window_.reportCaptureFailure(PathText(path), QString::fromLocal8Bit(reason));
}

void LiveReceptionView::captureWritten(const std::string& path, DayEnd end) {
    // A day's rollover only gets a debug line; the closing capture's path is kept for stop's last
    // status.
    if (end == DayEnd::NewDay) {
        window_.addDebugLine(PathText(path) + QStringLiteral(" has been written"));
    } else {
        endedPath_ = PathText(path);
    }
}

void LiveReceptionView::stop(bool quiet) {
    if (!reception_) return;
    // Taken before the timer is deleted, so a drawing still due is done at the end.
    const bool chartWaiting = chartTimer_ && chartTimer_->isActive();
    delete chartTimer_;
    chartTimer_ = nullptr;
    endedPath_.clear();
    endFailure_.reset();
    // True only while the reception stops, so reports it makes then are kept, not shown.
    ending_ = true;
    reception_->stop();
    ending_ = false;
    reception_.reset();
    if (link_) {
        link_->close();
        link_->deleteLater();  // it may be the one whose report ends the reception
        link_ = nullptr;
    }
    connected_ = false;
    window_.receivingChanged(false);
    window_.receptionEnded(quiet);
    if (quiet) return;

    window_.showPendingHexLog();
    if (chartWaiting) window_.drawChart();
    window_.addDebugLine(QStringLiteral("Beacons: ") + QString::number(m_.BeaconCount.asNumber()));
    window_.addDebugLine(QStringLiteral("extBeacons: ") + QString::number(m_.ExtendedBeaconCount));
    // On any failure the status line is cleared; only a failure from the stop itself is shown
    // here, earlier ones were shown when they came.
    if (endFailure_ || failureSaid_) {
        window_.showStatus(QString());
        if (endFailure_) window_.reportCaptureFailure(endedPath_, *endFailure_);
        return;
    }
    window_.showStatus(endedPath_ + QStringLiteral(" has been written"));
}

}  // namespace plovantis
