#pragma once
// The incremental KISS frame reader: bytes in, un-escaped frames out.
// In:  the content of a capture or a socket, fed in chunks of any size and cut anywhere (a FEND
//      or an escape pair may straddle two chunks).
// Out: each frame a FEND closes, in order, un-escaped, exactly as reading the whole content at
//      once gives it; empty pieces (FEND FEND) are no frames. Bytes after the last FEND are
//      dropped at finish().
// Memory: the kept part of the frame in progress, at most keepLimit bytes, whatever the input.
// This is the only KISS splitter of the program; files, the CLI and live reception all use it.
// Beside it, the one KISS encoder (AppendKissFramed), which the live capture writes with.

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

    // How the bytes are scanned: by 16-byte blocks where SSE2 is available (Fastest), or one
    // event (FEND or FESC) at a time, the way every build has; tests hold both to one reading.
    enum class Scan { Fastest, Scalar };

    explicit KissFrameReader(FrameSink onFrame, std::size_t keepLimit = kKeepAll,
                             Scan scan = Scan::Fastest);

    void feed(std::span<const std::uint8_t> bytes);
    // The end of the content: an unterminated frame is dropped; the reader starts afresh.
    void finish();

    // Un-escaped bytes of the frame in progress so far (kept or not).
    std::uint64_t pendingLength() const { return length_; }
    // Drops the frame in progress, as if a FEND had come without closing a frame.
    void discardPending();

  private:
    bool counting() const { return kept_ >= keepLimit_ && length_ > 0; }
    void reserve(std::size_t bytes);
    void append(const std::uint8_t* bytes, std::size_t count);
    void appendByte(std::uint8_t b) { append(&b, 1); }
    void handOver();
    std::size_t scanEvent(const std::uint8_t* in, std::size_t from, std::size_t end);
    std::size_t scanCounting(const std::uint8_t* in, std::size_t from, std::size_t end);
    std::size_t scanBlocks(const std::uint8_t* in, std::size_t from, std::size_t end);

    FrameSink onFrame_;
    std::size_t keepLimit_;
    bool blocks_;
    std::vector<std::uint8_t> frame_;  // the frame in progress: kept_ bytes, then slack
    std::size_t kept_ = 0;             // its bytes kept so far (at most keepLimit_)
    std::uint64_t length_ = 0;         // its whole length so far
    bool escapePending_ = false;       // the last byte fed was a FESC that may start a pair
};

// The encoder, for what the program writes: FEND, the frame with FEND and FESC escaped, FEND,
// appended to out.
void AppendKissFramed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame);

// The frames of a whole content read at once, without a keep limit (tests, fuzzers).
std::vector<std::vector<std::uint8_t>> SplitKissFrames(std::span<const std::uint8_t> content);

}  // namespace plovantis
