/*
 * Builds test frames and captures from channel values. MakeAx25Header gives the 17-byte start, and
 * EncodeChannel writes each channel's scaled integer where kChannels reads it back. CaptureBuilder
 * wraps each frame in FENDs after KissEscape. ReferenceKissFrames undoes that byte by byte so the
 * real reader can be checked against it. PlaceFrame and ProcessKissBytes feed Module1 either
 * directly or through the reader and dispatcher. The hex and SatNOGS helpers render frames as
 * text.
 */
#include "support/Frames.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "decoding/Channels.h"
#include "input/FrameDispatch.h"
#include "input/KissFrameReader.h"
#include "platform/Utf8Path.h"

namespace plovantis::test {

namespace {

void AppendAddress(Bytes& out, std::string_view call, std::uint8_t ssidByte) {
    for (std::size_t i = 0; i < 6; ++i) {
        // Calls shorter than six characters are padded with blanks, and longer ones are cut to
        // six; each character is shifted left by one, so 'C' (0x43) becomes 0x86.
        const char c = i < call.size() ? call[i] : ' ';
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) << 1));
    }
    out.push_back(ssidByte);
}

std::int64_t RawOf(const ChannelSpec& row, double value) {
    // Scales to the field's integer and rounds to nearest: 3.3 with divisor 1000 gives 3300.
    return std::llround(value * row.divisor);
}

}  // namespace

Bytes MakeAx25Header(std::string_view callSign, std::string_view destination) {
    Bytes out;
    out.reserve(kAx25HeaderEnd);
    out.push_back(0);  // KISS data frame, port 0
    AppendAddress(out, destination, 0xE0);
    AppendAddress(out, callSign, 0x61);  // SSID 0, last address
    out.push_back(0x03);                 // UI frame
    out.push_back(0xF0);                 // no layer 3
    return out;
}

void EncodeChannel(std::span<std::uint8_t> frame, int channel, double value) {
    const ChannelSpec& row = kChannels.at(static_cast<std::size_t>(channel));
    const auto first = static_cast<std::size_t>(row.firstByte);
    // A negative raw value wraps to its two's complement here, so the bytes taken below encode it:
    // -2 in an S16LE field becomes FE FF.
    const auto raw = static_cast<std::uint64_t>(RawOf(row, value));
    switch (row.field) {
        case FieldKind::U16LE:
        case FieldKind::S16LE:
        case FieldKind::U32LE:
        case FieldKind::U8:
        case FieldKind::S8:
            // The bytes go low first, and only FieldWidth of them are written, so the higher bytes
            // of raw are dropped.
            for (int k = 0; k < FieldWidth(row.field); ++k) {
                frame[first + static_cast<std::size_t>(k)] =
                    static_cast<std::uint8_t>(raw >> (8 * k));
            }
            break;
        case FieldKind::Bit: {
            const auto mask = static_cast<std::uint8_t>(1u << row.bit);
            // The bit is cleared first, so the value 0 leaves it off whatever the frame held, and
            // the byte's other bits are kept.
            frame[first] = static_cast<std::uint8_t>(frame[first] & ~mask);
            if (value != 0) frame[first] = static_cast<std::uint8_t>(frame[first] | mask);
            break;
        }
        case FieldKind::Bits7To1:
            // Bit 0 is kept, and the low seven bits of raw go into bits 7..1: raw 5 with bit 0 set
            // gives 0x0B.
            frame[first] = static_cast<std::uint8_t>((frame[first] & 1u) | ((raw & 0x7Fu) << 1));
            break;
    }
}

Bytes MakeBeaconFrame(const ChannelValues& values, std::string_view callSign) {
    Bytes frame = MakeAx25Header(callSign);
    // A short text before the telemetry, as the satellite sends it.
    constexpr std::string_view kFiller = "PLVTLM01";
    frame.insert(frame.end(), kFiller.begin(), kFiller.end());
    // 17 header bytes and 8 filler bytes, then zeros up to the beacon size; the channels are
    // encoded over that.
    frame.resize(kBeaconFrameSize, 0);
    for (int k = 0; k < kChannelCount; ++k)
        EncodeChannel(frame, k, values[static_cast<std::size_t>(k)]);
    return frame;
}

Bytes NumberedBeacon(std::uint32_t number, std::string_view callSign) {
    Bytes frame = MakeBeaconFrame(ChannelValues{}, callSign);
    // The number is written little-endian after the channels, so it overwrites whatever the zero
    // values put in 61..64.
    for (int k = 0; k < 4; ++k) frame[61 + k] = static_cast<std::uint8_t>(number >> (8 * k));
    return frame;
}

Bytes Kept(const Bytes& frame) {
    // Drops the command byte and expects the frame to have one.
    return Bytes(frame.begin() + 1, frame.end());
}

ChannelValues RandomChannelValues(std::mt19937& rng) {
    ChannelValues values{};
    auto between = [&rng](std::int64_t lo, std::int64_t hi) {
        return static_cast<double>(std::uniform_int_distribution<std::int64_t>(lo, hi)(rng));
    };
    for (int k = 0; k < kChannelCount; ++k) {
        const ChannelSpec& row = kChannels[static_cast<std::size_t>(k)];
        double raw = 0;
        switch (row.field) {
            case FieldKind::U16LE:
                raw = between(0, 65535);
                break;
            case FieldKind::S16LE:
                raw = between(-32768, 32767);
                break;
            case FieldKind::U32LE:
                // Capped at 2^31 - 1, so a signed 32-bit reading of the field succeeds.
                raw = between(0, 2147483647);
                break;
            case FieldKind::U8:
                raw = between(0, 255);
                break;
            case FieldKind::S8:
                raw = between(-128, 127);
                break;
            case FieldKind::Bit:
                raw = between(0, 1);
                break;
            case FieldKind::Bits7To1:
                raw = between(0, 127);
                break;
        }
        // Dividing the integer by the divisor gives a value that RawOf's llround turns back into
        // the same integer.
        values[static_cast<std::size_t>(k)] = raw / row.divisor;
    }
    return values;
}

Bytes MakeTimeFrame(std::string_view text) {
    Bytes frame;
    frame.reserve(text.size() + 1);
    // No escaping happens here: add escapes the frame when it goes into a capture.
    frame.push_back(9);
    for (char c : text) frame.push_back(static_cast<std::uint8_t>(c));
    return frame;
}

Bytes MakeDataFrame(std::size_t length, std::string_view callSign) {
    Bytes frame = MakeAx25Header(callSign);
    // A length below 17 cuts the header; the loop then starts after whatever remains.
    frame.resize(std::min(length, frame.size()));
    // The pattern walks through every byte value, 192 and 219 included.
    for (std::size_t i = frame.size(); i < length; ++i) {
        // 7 is odd, so 256 consecutive positions hit every byte value: position 27 gives 192 and
        // position 104 gives 219.
        frame.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    return frame;
}

Bytes KissEscape(std::span<const std::uint8_t> frame) {
    Bytes out;
    out.reserve(frame.size() + frame.size() / 8 + 2);
    for (std::uint8_t b : frame) {
        if (b == 192) {
            out.push_back(219);
            out.push_back(220);
        } else if (b == 219) {
            out.push_back(219);
            out.push_back(221);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

CaptureBuilder& CaptureBuilder::add(std::span<const std::uint8_t> frame) {
    // An empty frame gives two adjacent FENDs, a piece that ReferenceKissFrames drops.
    bytes_.push_back(192);
    const Bytes escaped = KissEscape(frame);
    bytes_.insert(bytes_.end(), escaped.begin(), escaped.end());
    bytes_.push_back(192);
    return *this;
}

CaptureBuilder& CaptureBuilder::addRaw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

bool CaptureBuilder::writeTo(const std::string& path) const {
    std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
    // Closing flushes the stream, so checking the state afterwards also catches a failed final
    // write.
    out.close();
    return static_cast<bool>(out);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return {};
    // Reads in binary, so zero bytes and CR LF pairs arrive unchanged in the string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string HexText(std::span<const std::uint8_t> frame) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(frame.size() * 3);
    for (std::uint8_t b : frame) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
        // Every byte, the last one included, is followed by a blank: {0x00, 0xAB} gives "00 AB ".
        text.push_back(' ');
    }
    return text;
}

std::string SatnogsHex(std::span<const std::uint8_t> frame, bool lowerCase) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * frame.size());
    // Starts at 1 to skip the KISS command byte; a frame of one byte or none gives an empty
    // string.
    for (std::size_t i = 1; i < frame.size(); ++i) {
        hex.push_back(digits[frame[i] >> 4]);
        hex.push_back(digits[frame[i] & 15]);
    }
    return hex;
}

std::string SatnogsLine(std::string_view time, std::span<const std::uint8_t> frame,
                        std::string_view station, std::string_view lineEnd) {
    std::string line(time);
    line += '|';
    line += SatnogsHex(frame);
    line += "||";
    line += station;
    line += lineEnd;
    // For example "T|0102||Station_5-IO91\n" for time "T" and the frame {0, 1, 2}.
    return line;
}

void PlaceFrame(Module1& m, std::span<const std::uint8_t> frame) {
    const std::size_t stored = std::min<std::size_t>(frame.size(), kFrameBufferSize);
    // Only the first kFrameBufferSize bytes are copied; positions past a shorter frame keep what
    // they held.
    std::copy_n(frame.begin(), stored, m.FrameBytes.begin());
    // FrameLength is 16-bit and capped at 32767, while FrameFullLength keeps the true size.
    m.FrameLength = static_cast<std::int16_t>(std::min<std::size_t>(frame.size(), 32767));
    m.FrameFullLength = frame.size();
}

std::vector<Bytes> ReferenceKissFrames(std::span<const std::uint8_t> content) {
    std::vector<Bytes> frames;
    Bytes piece;
    for (std::uint8_t b : content) {
        if (b != 192) {
            piece.push_back(b);
            continue;
        }
        // Adjacent FENDs or a FEND at the very start leave the piece empty, so no frame comes from
        // them.
        if (!piece.empty()) {
            Bytes frame;
            for (std::size_t i = 0; i < piece.size(); ++i) {
                const bool pair = piece[i] == 219 && i + 1 < piece.size() &&
                                  (piece[i + 1] == 220 || piece[i + 1] == 221);
                // A 219 followed by anything other than 220 or 221, or standing last, is kept as
                // it is: 219 220 gives 192, and 219 65 gives 219 65.
                frame.push_back(pair ? (piece[i + 1] == 220 ? 192 : 219) : piece[i]);
                if (pair) ++i;
            }
            frames.push_back(frame);
        }
        piece.clear();
    }
    return frames;
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::string HexByte(std::uint8_t b) {
    std::string text;
    AppendHexText(text, &b, 1);
    text.pop_back();
    return text;
}

void ProcessKissBytes(Module1& m, std::span<const std::uint8_t> content, CoreListener& listener) {
    FrameDispatcher dispatcher(m, listener);
    KissFrameReader reader(
        [&dispatcher](std::span<const std::uint8_t> kept, std::uint64_t length) {
            // Each frame the reader yields goes straight to the dispatcher with its full length,
            // as when a file is read.
            dispatcher.dispatch(kept, length);
        },
        kFrameBufferSize);
    reader.feed(content);
    // finish runs after the whole content has been fed, closing the input as the end of a file
    // does.
    reader.finish();
}

}  // namespace plovantis::test
