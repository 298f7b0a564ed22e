#pragma once
// AGW over TCP (the AGWPE interface that Dire Wolf and the Windows soundcard modems serve, port
// 8000 by default). The client asks for raw frames with a "k" request; each "K" frame then
// carries one received frame: a 36-byte header (port, kind, PID, two call signs, the data's
// length little-endian at 28, a reserved word) and data of one byte, then the AX.25 frame.
// In:  the bytes of the connection, cut anywhere.
// Out: each "K" frame as a KISS data frame of its port: the command byte (port << 4), then the
//      AX.25 frame. Other kinds ("R", "X", ...) go nowhere.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace plovantis {

inline constexpr std::size_t kAgwHeaderSize = 36;

// The request that turns raw frames on.
std::vector<std::uint8_t> AgwRawFramesRequest();

class AgwFrameReader {
  public:
    using FrameSink = std::function<void(std::span<const std::uint8_t> kissFrame)>;
    // Data longer than dataLimit is skipped (counted by skippedFrames), not kept.
    AgwFrameReader(FrameSink onFrame, std::size_t dataLimit);
    void feed(std::span<const std::uint8_t> bytes);
    // The connection ended: a frame in progress goes.
    void reset();
    std::int64_t skippedFrames() const { return skipped_; }

  private:
    FrameSink onFrame_;
    std::size_t dataLimit_;
    std::vector<std::uint8_t> header_;
    std::vector<std::uint8_t> data_;
    std::uint64_t dataLeft_ = 0;
    bool keep_ = false;
    std::int64_t skipped_ = 0;
};

}  // namespace plovantis
