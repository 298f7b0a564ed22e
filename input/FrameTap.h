#pragma once
// Every frame as it is read, with who heard it, when, and where it came from: the second consumer
// of the one road (the archive), fed before any rule of a load (the SatNOGS duplicate skip, the
// 1000-slot store). The readers call it; they never know what is behind it.
// In:  per source (a capture's or export's absolute path, a live link such as
//      "kiss-tcp host:port"), its data frames in the order read.
// Out: whatever the tap does with them; a tap never changes what the load does.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace plovantis {

struct HeardFrame {
    std::span<const std::uint8_t> kept;  // the frame's first bytes, its command byte first
    std::uint64_t length = 0;            // the frame's whole length
    // UTC seconds since 1970, to the second; none when no real date and time came with it.
    std::optional<std::int64_t> time;
    std::string_view station;  // empty: our own station
};

class FrameTap {
  public:
    virtual ~FrameTap() = default;
    // The frames that follow come from this source.
    virtual void beginSource(std::string_view source) = 0;
    virtual void heard(const HeardFrame& frame) = 0;
    // The source has ended; readWhole is false when it could not be read to its end.
    virtual void endSource(bool readWhole) = 0;
    // Between on and off, the frames are an earlier reception's capture read again before its
    // link goes on (a restart on the same capture): a tap that commits each live frame at once
    // may take these in larger steps.
    virtual void rereading(bool /*on*/) {}
    // A live reception records its frames into this capture file from now on (at its start and
    // at each daily rotation): a tap that could not keep up may read it again later.
    virtual void capturing(std::string_view /*capturePath*/) {}
    // Called about once a second while a live reception runs, frames or not: a tap may try again
    // what it could not do.
    virtual void tick() {}
};

// "YYYY-MM-DD HH:MM:SS" (the first 19 characters; more may follow) as UTC seconds since 1970,
// when it is a real date and time of the years 0000 to 9999; none otherwise.
std::optional<std::int64_t> UtcSecondsOfText(std::string_view text);
// The same for the 14 digits YYYYMMDDHHMMSS as one number.
std::optional<std::int64_t> UtcSecondsOfDigits(std::uint64_t digits);

// The absolute form of a path as UTF-8 text, for naming a source; the path itself when the
// system cannot tell.
std::string AbsoluteSourcePath(const std::string& path);

}  // namespace plovantis
