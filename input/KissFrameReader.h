#pragma once
// The incremental KISS frame reader: bytes in, un-escaped frames out.
// In:  the content of a capture or a socket, fed in chunks of any size and cut anywhere (a FEND
//      or an escape pair may straddle two chunks).
// Out: each frame a FEND closes, in order, un-escaped, exactly as reading the whole content at
//      once gives it; empty pieces (FEND FEND) are no frames. Bytes after the last FEND are
//      dropped at finish().
// Memory: the kept part of the frame in progress, at most keepLimit bytes, whatever the input.
// This is the only KISS splitter of the program; files, the CLI and live reception all use it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace plovantis {

inline constexpr std::uint8_t kFend = 192;
inline constexpr std::uint8_t kFesc = 219;
inline constexpr std::uint8_t kTfend = 220;
inline constexpr std::uint8_t kTfesc = 221;

class KissFrameReader {
  public:
    // kept: the first min(length, keepLimit) bytes of the frame, valid during the call only;
    // length: the frame's whole un-escaped length.
    using FrameSink = std::function<void(std::span<const std::uint8_t> kept, std::uint64_t length)>;
    static constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

    explicit KissFrameReader(FrameSink onFrame, std::size_t keepLimit = kKeepAll);

    void feed(std::span<const std::uint8_t> bytes);
    // The end of the content: an unterminated frame is dropped; the reader starts afresh.
    void finish();

    // Un-escaped bytes of the frame in progress so far (kept or not).
    std::uint64_t pendingLength() const { return length_; }
    // Drops the frame in progress, as if a FEND had come without closing a frame.
    void discardPending();

  private:
    void append(const std::uint8_t* bytes, std::size_t count);
    void appendByte(std::uint8_t b) { append(&b, 1); }
    void emitBuffered();

    FrameSink onFrame_;
    std::size_t keepLimit_;
    std::vector<std::uint8_t> frame_;  // kept bytes of a frame that is not handed over in place
    std::uint64_t length_ = 0;         // its whole length so far
    bool escapePending_ = false;       // the last byte fed was a FESC that may start a pair
};

// The frames of a whole content read at once, without a keep limit (tests, fuzzers).
std::vector<std::vector<std::uint8_t>> SplitKissFrames(std::span<const std::uint8_t> content);

}  // namespace plovantis
