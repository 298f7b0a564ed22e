#pragma once
// One dispatch for every source of frames (capture file, socket, SatNOGS line).
// In:  one un-escaped frame (its kept bytes and whole length) at a time.
// Out: the shared state as a frame read from a file leaves it: FrameBytes/FrameLength, a time
//      frame's FrameTime, a beacon decoded into the store (DecodeBeacon) or into a fresh record
//      for a beacon stream, an extended beacon counted; the call-sign label of the latest data
//      frame is shown once, by flush() (and before any message box), not for every frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameTap.h"

namespace plovantis {

// Beacons handed on as they are decoded, without the store (plovantis-decode --all, live CSV).
using BeaconStream = std::function<void(const BeaconRecord&)>;

// A stream for reads that only feed a tap (plovantis-decode --import): beacons handed to it are
// neither decoded nor stored.
const BeaconStream& TapOnly();

// FrameTime from the time frame in FrameBytes (positions 1.., at most 19 characters).
void TakeFrameTime(Module1& m);

// The five call-sign characters from positions 8 to 12 of FrameBytes (each halved, ties to even).
std::string CallSignText(const Module1& m);

class FrameDispatcher final : public CoreListener {
  public:
    FrameDispatcher(Module1& m, CoreListener& listener, const BeaconStream* stream = nullptr);
    ~FrameDispatcher() override;
    FrameDispatcher(const FrameDispatcher&) = delete;
    FrameDispatcher& operator=(const FrameDispatcher&) = delete;

    void dispatch(std::span<const std::uint8_t> kept, std::uint64_t length);
    void dispatch(std::span<const std::uint8_t> frame) { dispatch(frame, frame.size()); }
    // Shows the call sign of the latest data frame, when one came since the last flush.
    void flush();
    // Every data frame also goes to the tap, with the time of the last time frame this
    // dispatcher saw (none before the first one: an earlier file's time is not this one's).
    void setTap(FrameTap* tap) { tap_ = tap; }
    // Beacons handed to the stream so far.
    std::int64_t streamed() const { return streamed_; }

    // CoreListener: what the decoder shows goes on to the listener; the call sign first.
    void appendHexLog(std::string_view line) override { listener_.appendHexLog(line); }
    void setCallSign(std::string_view text) override { listener_.setCallSign(text); }
    void setBusy(bool busy) override { listener_.setBusy(busy); }
    void showMessage(const MessageBoxSpec& box) override;
    bool stopRequested() override { return listener_.stopRequested(); }

  private:
    Module1& m_;
    CoreListener& listener_;
    const BeaconStream* stream_;
    BeaconRecord record_;  // the stream's record
    std::int64_t streamed_ = 0;
    std::array<std::uint8_t, 5> callSignBytes_{};
    bool callSignPending_ = false;
    FrameTap* tap_ = nullptr;
    std::optional<std::int64_t> tapTime_;
};

// One frame on its own, its call sign shown at once.
void DispatchFrame(Module1& m, std::span<const std::uint8_t> frame, CoreListener& listener);

}  // namespace plovantis
