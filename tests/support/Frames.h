#pragma once
// Builders of frames and captures for tests and for the sample generator: AX.25 headers, beacons
// encoded from channel values through the channel table, time frames, KISS escaping, and a
// listener that records what the core shows. Nothing here depends on GoogleTest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"

namespace plovantis::test {

using ChannelValues = std::array<double, kChannelCount>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kBeaconFrameSize = kBeaconLength;
inline constexpr std::size_t kExtendedBeaconFrameSize = kExtendedBeaconLength;
inline constexpr std::size_t kAx25HeaderEnd = 17;  // command byte, two addresses, control, PID

// Command byte 0, destination "CQ" at 1..7, source callSign at 8..14 (six characters, padded
// with blanks, each shifted left by one; SSID bytes with the end-of-address bit on the source),
// control 0x03 at 15 and PID 0xF0 at 16. Exactly 17 bytes.
Bytes MakeAx25Header(std::string_view callSign = "QZ4TW", std::string_view destination = "CQ");

// Writes one channel's value into a beacon frame (at least 91 bytes) the way the table reads it
// back: scaled, rounded to the field's integer, little-endian. Bit channels touch only their bit.
// Values outside the field wrap into it, so tests can plant raw patterns (e.g. 2^31 in a u32).
void EncodeChannel(std::span<std::uint8_t> frame, int channel, double value);

// A 91-byte un-escaped beacon: header, filler at 17..24, then every channel encoded.
Bytes MakeBeaconFrame(const ChannelValues& values, std::string_view callSign = "QZ4TW");

// A beacon of zero values told apart from others by its number (in bytes 61..64), for tests that
// need many distinct frames.
Bytes NumberedBeacon(std::uint32_t number, std::string_view callSign = "QZ4TW");

// The AX.25 bytes an archive keeps of a KISS frame: without the command byte.
Bytes Kept(const Bytes& frame);

// Values the table represents exactly: thousandths for the /1000 channels, u32 below 2^31,
// 0/1 flags, 0..127 for channel 31.
ChannelValues RandomChannelValues(std::mt19937& rng);

// Command byte 9 followed by the text's bytes.
Bytes MakeTimeFrame(std::string_view text);

// A data frame of the given length (command byte included) with an AX.25 header as far as it
// reaches and a filler pattern after it that includes the bytes 192 and 219.
Bytes MakeDataFrame(std::size_t length, std::string_view callSign = "QZ4TW");

// 192 -> 219 220, 219 -> 219 221; every other byte unchanged.
Bytes KissEscape(std::span<const std::uint8_t> frame);

// A capture file's bytes, built frame by frame.
class CaptureBuilder {
  public:
    // FEND, the escaped frame, FEND.
    CaptureBuilder& add(std::span<const std::uint8_t> frame);
    CaptureBuilder& addTime(std::string_view text) { return add(MakeTimeFrame(text)); }
    // Bytes appended as they stand (no escaping, no FEND).
    CaptureBuilder& addRaw(std::span<const std::uint8_t> bytes);
    const Bytes& bytes() const { return bytes_; }
    // False when the file (a UTF-8 path) could not be written completely.
    bool writeTo(const std::string& path) const;

  private:
    Bytes bytes_;
};

struct RecordedMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
};

// Records every call of the core into the window, in order.
class RecordingListener : public plovantis::CoreListener {
  public:
    void appendHexLog(std::string_view line) override { hexLog.emplace_back(line); }
    void setCallSign(std::string_view text) override { callSigns.emplace_back(text); }
    void setBusy(bool busy) override { busyCalls.push_back(busy); }
    void showMessage(const MessageBoxSpec& box) override {
        messages.push_back({std::string(box.text), std::string(box.caption), box.icon});
    }

    std::vector<std::string> hexLog;
    std::vector<std::string> callSigns;
    std::vector<bool> busyCalls;
    std::vector<RecordedMessage> messages;
};

// The obvious byte-by-byte reading of a KISS content, to hold the reader against: split at
// every FEND, empty pieces dropped, pairs undone, the tail after the last FEND dropped.
std::vector<Bytes> ReferenceKissFrames(std::span<const std::uint8_t> content);

// The lines of a text whose every line ends with CR LF (a tail without one is left out).
std::vector<std::string> SplitCrLfLines(const std::string& text);

// The whole file (a UTF-8 path) as bytes; empty when it can't be read.
std::string ReadFileBytes(const std::string& path);

// Puts an un-escaped frame into the shared state as the reader leaves it before dispatching:
// FrameBytes (positions 0..512), FrameLength and FrameFullLength. For tests of the decoder alone.
void PlaceFrame(Module1& m, std::span<const std::uint8_t> frame);

// Two upper-case hex digits.
std::string HexByte(std::uint8_t b);

// The whole of a capture already in memory through the file reader's path (tests, fuzzers).
void ProcessKissBytes(Module1& m, std::span<const std::uint8_t> content, CoreListener& listener);

// The text "00 AB " of a frame: two upper-case hex digits and a blank per byte.
std::string HexText(std::span<const std::uint8_t> frame);

// A data frame as a SatNOGS export writes it: the bytes after the KISS command byte, two hex
// digits each (upper case unless asked), without blanks.
std::string SatnogsHex(std::span<const std::uint8_t> frame, bool lowerCase = false);

// One line of a SatNOGS export: "time|hex|" and the further fields, then the line end.
std::string SatnogsLine(std::string_view time, std::span<const std::uint8_t> frame,
                        std::string_view station = "Station_5-IO91",
                        std::string_view lineEnd = "\n");

}  // namespace plovantis::test
