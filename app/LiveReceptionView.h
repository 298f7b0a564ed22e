#pragma once
// Live reception in the window: the core's reception (input/Reception.h) with its link run by
// Qt's event loop (QtLink), and the window's view plugged in as its beacon sink.
// In:  the settings the dialog returned; the reception's reports.
// Out: through LiveReceptionWindow, what the window shows: a new load of each day's capture,
//      the navigator that follows the newest beacon, the chart drawn at most twice a second,
//      the status line, the debug list, and the boxes of a capture that could not be written.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/Reception.h"

class QTimer;

namespace plovantis {

class QtLink;
struct ReceptionSettings;

// What the window does for a reception: its own controls and the archive beside it.
class LiveReceptionWindow {
  public:
    virtual ~LiveReceptionWindow() = default;
    // Before the capture is opened: false (after a message) when the reception cannot start.
    // The archive tap, if any, is then ready for a live link.
    virtual bool receptionStarting() = 0;
    virtual FrameTap* receptionArchive() = 0;
    virtual void receivingChanged(bool receiving) = 0;
    // The reception has ended and its capture is closed; quiet: the window is going.
    virtual void receptionEnded(bool quiet) = 0;
    // A new load of the capture at path begins (the start, each new day): captions, empty
    // boxes, the capture as the load's file.
    virtual void beginCaptureLoad(const QString& path) = 0;
    // New beacons have come; showedNewest: the navigator stood at the newest before them.
    virtual void showNewBeacons(bool showedNewest) = 0;
    // The view as a load of the capture leaves it, at its newest beacon.
    virtual void showLoadedCapture() = 0;
    virtual std::int32_t navigatorValue() const = 0;
    virtual void showPendingHexLog() = 0;
    virtual void drawChart() = 0;
    virtual void showStatus(const QString& text) = 0;
    virtual void addDebugLine(const QString& text) = 0;
    // ", upload: N queued" while frames wait, ", InfluxDB: N written" with INFLUX=YES; empty
    // otherwise.
    virtual QString uploadStatus() = 0;
    virtual void reportCaptureFailure(const QString& path, const QString& reason) = 0;
};

class LiveReceptionView final : public QObject, private BeaconSink, private ReceptionListener {
    Q_OBJECT
  public:
    LiveReceptionView(Module1& state, CoreListener& core, LiveReceptionWindow& window,
                      QObject* parent = nullptr);
    ~LiveReceptionView() override;

    // False when the reception could not start (said already).
    bool start(const ReceptionSettings& settings);
    // Ends the reception, if one runs; quiet leaves out what it would say.
    void stop(bool quiet = false);
    bool receiving() const { return reception_ != nullptr; }
    const std::string& capturePath() const;
    // The status line: the link's state, the beacons received, the upload's queue.
    void showStatus();

  private:
    void afterRead();
    // The navigator and the chart follow the beacons that came since the last look.
    void follow(bool showedNewest);
    // BeaconSink
    bool beginDay(const ReceptionDay& day) override;
    bool caughtUp() override;
    void beacon(const ReceivedBeacon&) override {}  // the store has it; shown after each read
    // ReceptionListener
    void linkStatus(const LinkStatus& status) override;
    void notice(const std::string& text) override;
    void captureFailed(const std::string& path, const std::string& reason) override;
    void captureWritten(const std::string& path, DayEnd end) override;
    void nothingReceived(const std::string& path, DayEnd end, bool removed) override;

    Module1& m_;
    CoreListener& core_;
    LiveReceptionWindow& window_;
    QPointer<QtLink> link_;  // deleted later: it may be the one reporting when a reception ends
    std::unique_ptr<Reception> reception_;
    QTimer* chartTimer_ = nullptr;  // coalesces the chart's drawings during a reception
    std::int32_t shownCount_ = 0;   // the beacons the navigator knows of
    bool connected_ = false;
    bool storeFullSaid_ = false;
    bool ending_ = false;
    // How the last capture closed while the reception ended: its path, and why it was not
    // written whole (none: it was).
    QString endedPath_;
    QString endedSaying_ = QStringLiteral(" has been written");  // after the ended capture's path
    std::optional<QString> endFailure_;
    bool failureSaid_ = false;
};

}  // namespace plovantis
