#pragma once
// A live reception, assembled once for the window and plovantis-decode alike: the link
// (LinkRunner), the capture (LiveCapture), the daily rotation, the capture read again when it
// exists, the archive tap, and the beacon sinks each front end plugs in. Free of Qt and of any
// event loop: the front end's adapter (LinkIo) runs the link and reports to link().
// In:  the reception's options, the adapter's reports through link(), a clock.
// Out: the capture; every beacon, as it is decoded, to each sink in the order they were added
//      (the capture's earlier beacons first, marked so); the link's status, the capture's
//      notices and failures to the ReceptionListener. A sink's work is its own: nothing here
//      waits for it beyond the call.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/FrameTap.h"
#include "input/LiveCapture.h"
#include "input/links/Link.h"

namespace plovantis {

struct ReceivedBeacon {
    const BeaconRecord& record;           // its time text and its 51 values
    std::span<const std::uint8_t> frame;  // the beacon frame, its command byte first
    // The reception time as UTC seconds; none when the time text is no real date and time.
    std::optional<std::int64_t> time;
    std::string_view station;   // empty: our own station
    std::string_view source;    // the link ("kiss-tcp 127.0.0.1:8001"); read again: the capture
    std::string_view callSign;  // the five characters the call-sign label shows
    std::int64_t number = 0;    // 1, 2, ... in the day's capture, its earlier beacons included
    bool earlier = false;       // the capture held it already when the day began
};

struct ReceptionDay {
    std::string capture;          // the day's capture file
    std::int64_t utcSeconds = 0;  // when it began (under rotation, names the day's files)
    bool rotated = false;         // a new day of a running reception
};

enum class DayEnd { NewDay, End };

// What receives each decoded beacon of a reception (a file, standard output, a view).
class BeaconSink {
  public:
    virtual ~BeaconSink() = default;
    // A day's capture is about to be opened: at the start, and at each UTC midnight under
    // rotation. Its earlier beacons follow (earlier set), then caughtUp(). False when this
    // sink cannot take the day (it said why): the day does not begin.
    virtual bool beginDay(const ReceptionDay& /*day*/) { return true; }
    // The capture's earlier beacons have all come; live ones follow. False as beginDay().
    virtual bool caughtUp() { return true; }
    virtual void beacon(const ReceivedBeacon& beacon) = 0;
    // The day's capture is closed: a new day follows, or the reception ends. False when what
    // this sink wrote is not complete (it said why).
    virtual bool endDay(DayEnd /*end*/) { return true; }
    // The day did not begin (its capture could not be opened, a sink refused it, a stop came
    // while the capture was read again): whatever the sink began for it goes, anything earlier
    // stays as it was.
    virtual void abandonDay() {}
    // Its output can no longer be written; looked at by the front end, never waited for.
    virtual bool failed() const { return false; }
};

// What a front end shows of a reception.
class ReceptionListener {
  public:
    virtual ~ReceptionListener() = default;
    virtual void linkStatus(const LinkStatus& status) = 0;
    // What the capture says on its way that is no failure (a cut-off end moved aside).
    virtual void notice(const std::string& text) = 0;
    // The day's capture could not be opened or written; said once.
    virtual void captureFailed(const std::string& path, const std::string& reason) = 0;
    // The day's capture was closed whole.
    virtual void captureWritten(const std::string& /*path*/, DayEnd /*end*/) {}
    // The day has begun: its capture held earlierBeacons already.
    virtual void dayBegun(const ReceptionDay& /*day*/, std::int64_t /*earlierBeacons*/) {}
};

struct ReceptionOptions {
    LinkSettings link;
    std::string capture;  // under daily rotation, the name the dated files are made from
    // Every recorded frame, and the capture's earlier ones when it is read again; its source
    // the link's name (LinkSourceName).
    FrameTap* archive = nullptr;
    // The beacons also go into the state's store, as a load puts them (the window's view reads
    // it); otherwise only to the sinks.
    bool storeBeacons = false;
};

class Reception final : private LinkListener {
  public:
    // state: a load of each day's capture is started in it (StartLoad); core: the decoder's
    // hex-log lines and call sign, and whether a stop was asked while a capture is read again.
    Reception(ReceptionOptions options, Module1& state, CoreListener& core, LinkIo& io,
              ReceptionListener& listener, UtcClock clock = SystemUtcSeconds);
    ~Reception() override;
    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    // Before start().
    void addSink(BeaconSink& sink) { sinks_.push_back(&sink); }

    enum class Started { Yes, No, Stopped };
    // Opens the first day (its capture read again when it exists) and then the link. No: the
    // listener or a sink said why; Stopped: a stop came while the capture was read again.
    Started start();
    // Ends the link and the day. True when every file of the reception was written whole
    // (each day's, as far as the reception came). Safe to call more than once.
    bool stop();

    // The adapter reports here.
    LinkRunner& link() { return runner_; }
    const LiveCapture& capture() const { return capture_; }
    const ReceptionOptions& options() const { return options_; }
    // The day's capture.
    const std::string& capturePath() const { return path_; }
    bool running() const { return running_; }
    // A sink's output can no longer be written.
    bool sinkFailed() const;

  private:
    Started openDay(std::int64_t now, bool rotated);
    bool closeDay(DayEnd end);
    void abandonDay(std::size_t sinks);
    void received(const BeaconRecord& record);
    // LinkListener
    void linkStatus(const LinkStatus& status) override { listener_.linkStatus(status); }
    bool newDay(std::int64_t utcSeconds) override;

    ReceptionOptions options_;
    Module1& m_;
    CoreListener& core_;
    ReceptionListener& listener_;
    UtcClock clock_;
    const BeaconStream stream_;
    LiveCapture capture_;
    LinkRunner runner_;
    std::vector<BeaconSink*> sinks_;
    std::string path_;
    std::string linkSource_;
    std::string captureSource_;  // the day's capture as a source, while it is read again
    std::int64_t number_ = 0;
    bool earlier_ = false;
    bool dayOpen_ = false;
    bool running_ = false;
    bool complete_ = true;
};

}  // namespace plovantis
