/*
 * Drives one live reception. A link runner feeds a LiveCapture, whose beacons come back through
 * stream_ to received(), and that hands each beacon to every BeaconSink. The work is split into
 * days. openDay picks the path (dated when rotateDaily is set), begins the day in each sink,
 * resets the shared decoding state and opens the capture, which first reads again what it already
 * holds. closeDay closes the capture and ends the day in each sink. start() opens the first day
 * before the runner starts, and newDay closes one day and opens the next; complete_ turns false
 * when a day cannot be closed or the next one opened.
 */
#include "input/Reception.h"

#include "decoding/Decoder.h"
#include "platform/FileChecks.h"

namespace plovantis {

Reception::Reception(ReceptionOptions options, Module1& state, CoreListener& core, LinkIo& io,
                     ReceptionListener& listener, UtcClock clock)
    : options_(std::move(options)),
      m_(state),
      core_(core),
      listener_(listener),
      clock_(std::move(clock)),
      stream_([this](const BeaconRecord& record) { received(record); }),
      capture_(state, core, clock_, &stream_),
      runner_(options_.link, capture_, io, *this, clock_),
      linkSource_(LinkSourceName(options_.link)) {
    // Notes from the capture (a cut-off end moved aside, a capture started again) go to the
    // reception's listener instead of a message box.
    capture_.setNoticeSink([this](const std::string& text) { listener_.notice(text); });
    // One capture for every day: each frame is archived right after it is recorded.
    if (options_.archive != nullptr) capture_.setTap(options_.archive, linkSource_);
}

Reception::~Reception() {
    stop();
}

bool Reception::sinkFailed() const {
    for (const BeaconSink* sink : sinks_) {
        if (sink->failed()) return true;
    }
    return false;
}

Reception::Started Reception::start() {
    const Started started = openDay(clock_(), false);
    // The runner never starts for a day that did not open; a stop asked while the capture was read
    // again still counts as complete.
    if (started != Started::Yes) {
        complete_ = started == Started::Stopped;
        return started;
    }
    running_ = true;
    runner_.start();
    return Started::Yes;
}

bool Reception::stop() {
    // stop() also runs from the destructor. running_ here and dayOpen_ in closeDay keep the runner
    // and the day from being ended twice.
    if (running_) {
        running_ = false;
        runner_.stop();
    }
    if (!closeDay(DayEnd::End)) complete_ = false;
    return complete_;
}

Reception::Started Reception::openDay(std::int64_t now, bool rotated) {
    path_ = options_.link.rotateDaily ? DailyPath(options_.capture, now) : options_.capture;
    // Refused before any sink touches its files: a capture that is no file to append to.
    const PathKind kind = KindOfPath(path_);
    if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
        listener_.captureFailed(path_, std::string(NotRegularFileText(kind)));
        return Started::No;
    }
    const ReceptionDay day{path_, now, rotated};
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        // When a sink refuses the day, abandonDay(i) reaches only sinks 0 to i-1, the ones that
        // did begin it.
        if (!sinks_[i]->beginDay(day)) {
            abandonDay(i);
            return Started::No;
        }
    }
    // Each day's capture is read as a load of it alone would read it.
    StartLoad(m_);
    m_.FrameTime.clear();
    number_ = 0;
    // While the existing capture is read again, beacons are marked as earlier and get the
    // capture's absolute path as their source instead of the link's.
    earlier_ = true;
    captureSource_ = AbsoluteSourcePath(path_);
    const LiveOutcome opened = capture_.open(path_);
    earlier_ = false;
    if (!opened.ok) {
        listener_.captureFailed(path_, opened.reason);
        abandonDay(sinks_.size());
        return Started::No;
    }
    if (core_.stopRequested()) {
        // The capture is whole; the sinks' earlier outputs stay as they were.
        capture_.close();
        abandonDay(sinks_.size());
        return Started::Stopped;
    }
    for (BeaconSink* sink : sinks_) {
        if (!sink->caughtUp()) {
            capture_.close();
            abandonDay(sinks_.size());
            return Started::No;
        }
    }
    dayOpen_ = true;
    listener_.dayBegun(day, number_);
    return Started::Yes;
}

void Reception::abandonDay(std::size_t sinks) {
    for (std::size_t i = 0; i < sinks; ++i) sinks_[i]->abandonDay();
}

bool Reception::closeDay(DayEnd end) {
    if (!dayOpen_) return true;
    dayOpen_ = false;
    const LiveOutcome closed = capture_.close();
    if (closed.ok) {
        listener_.captureWritten(path_, end);
    } else {
        listener_.captureFailed(path_, closed.reason);
    }
    bool whole = closed.ok;
    // Every sink's endDay runs even after a failure, because whole stands on the right of the &&.
    for (BeaconSink* sink : sinks_) whole = sink->endDay(end) && whole;
    return whole;
}

bool Reception::newDay(std::int64_t utcSeconds) {
    if (!closeDay(DayEnd::NewDay) || openDay(utcSeconds, true) != Started::Yes) {
        complete_ = false;
        return false;
    }
    return true;
}

void Reception::received(const BeaconRecord& record) {
    // The dispatcher hands a beacon on while FrameBytes still holds its frame.
    if (options_.storeBeacons) DecodeBeacon(m_, core_);
    // number_ is reset in openDay and counts the day's beacons from 1, the ones read again
    // included; their count goes to dayBegun.
    ++number_;
    const std::string callSign = CallSignText(m_);
    const ReceivedBeacon beacon{record,
                                std::span<const std::uint8_t>(
                                    m_.FrameBytes.data(), static_cast<std::size_t>(kBeaconLength)),
                                UtcSecondsOfText(record.Time),
                                {},
                                earlier_ ? captureSource_ : linkSource_,
                                callSign,
                                number_,
                                earlier_};
    for (BeaconSink* sink : sinks_) sink->beacon(beacon);
}

}  // namespace plovantis
