#include "input/KissReader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>

#include "decoding/Decoder.h"

namespace plovantis {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kHexPerByte = 3;  // two digits and a blank
constexpr std::size_t kFrameLengthMax = std::numeric_limits<std::int16_t>::max();

// "00 AB ..." for the whole frame, built into the string's existing storage.
void BuildFrameHex(std::span<const std::uint8_t> frame, std::string& hex) {
    const std::size_t size = frame.size() * kHexPerByte;
    // Don't keep the storage of a huge frame alive for the small ones that follow.
    if (hex.capacity() > (std::size_t{1} << 20) && size < hex.capacity() / 4) hex = std::string();
    hex.resize(size);
    char* out = hex.data();
    for (std::uint8_t b : frame) {
        out[0] = kHexDigits[b >> 4];
        out[1] = kHexDigits[b & 15];
        out[2] = ' ';
        out += kHexPerByte;
    }
}

// Holds the busy pointer on for a scope, and puts it back however the scope ends.
class BusyPointer {
  public:
    explicit BusyPointer(CoreListener& listener) : listener_(listener) { listener_.setBusy(true); }
    ~BusyPointer() { listener_.setBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

  private:
    CoreListener& listener_;
};

}  // namespace

std::string HexByte(std::uint8_t b) {
    return {kHexDigits[b >> 4], kHexDigits[b & 15]};
}

void UnescapeFrame(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out) {
    // The buffer is reused frame after frame, so this allocates only when a frame is longer than
    // every earlier one; the bytes between escapes are appended as whole runs.
    out.clear();
    const std::uint8_t* const in = piece.data();
    const std::size_t size = piece.size();
    std::size_t read = 0;  // first input byte not yet handled
    detail::ForEachByteEqual(in, size, kFesc, [&](std::size_t esc) {
        // The second byte of a pair is 220 or 221, never 219: every 219 found is unhandled.
        out.insert(out.end(), in + read, in + esc);
        // A pair becomes one byte and the scan goes on after it; any other 219 (followed by
        // another byte, or last in the frame) stays as it is.
        const std::uint8_t next = esc + 1 < size ? in[esc + 1] : 0;
        const bool pair = next == kTfend || next == kTfesc;
        out.push_back(next == kTfend ? kFend : kFesc);
        read = esc + (pair ? 2 : 1);
    });
    out.insert(out.end(), in + read, in + size);
}

void TakeFrameTime(Module1& m) {
    std::string time;
    // Positions 1 to FrameLength - 1, cut to the first 19 characters, one Latin-1 char per byte.
    const std::int32_t last = std::min<std::int32_t>(m.FrameLength - 1, kTimeTextLength);
    for (std::int32_t i = 1; i <= last; ++i) {
        time.push_back(static_cast<char>(m.FrameBytes[static_cast<std::size_t>(i)]));
    }
    m.FrameTime = std::move(time);
}

std::string CallSignText(const Module1& m) {
    std::string text;
    text.reserve(5);
    for (std::size_t i = 8; i <= 12; ++i) {
        const unsigned b = m.FrameBytes[i];
        unsigned half = b >> 1;
        // An odd byte lies half-way: the half goes to the even neighbour (97 -> 48, 99 -> 50).
        if ((b & 1u) != 0 && (half & 1u) != 0) ++half;
        text.push_back(static_cast<char>(static_cast<std::uint8_t>(half)));
    }
    return text;
}

void DispatchFrame(Module1& m, std::span<const std::uint8_t> frame, CoreListener& listener) {
    if (frame.empty()) return;  // an empty piece is no frame
    // FrameLength is 16-bit: a longer frame saturates instead of wrapping to a negative length.
    m.FrameLength = static_cast<std::int16_t>(std::min(frame.size(), kFrameLengthMax));
    const std::size_t stored = std::min<std::size_t>(frame.size(), kFrameBufferSize);
    std::memcpy(m.FrameBytes.data(), frame.data(), stored);
    BuildFrameHex(frame, m.FrameHex);

    if (m.FrameBytes[0] == kTimeFrameCommand) {
        TakeFrameTime(m);
        return;
    }
    listener.setCallSign(CallSignText(m));
    if (m.FrameLength == kBeaconLength) {
        DecodeBeacon(m, listener);
    } else if (m.FrameLength == kExtendedBeaconLength) {
        CountExtendedBeacon(m);
    }
}

void ProcessKissBytes(Module1& m, std::span<const std::uint8_t> content, CoreListener& listener) {
    std::vector<std::uint8_t> scratch;  // frames with escapes, reused for the whole capture
    ForEachFrame(content, scratch,
                 [&](std::span<const std::uint8_t> frame) { DispatchFrame(m, frame, listener); });
}

void ReadKissFile(Module1& m, const std::string& path, CoreListener& listener) {
    BusyPointer busy(listener);

    // A file that can't be opened or read (missing, locked, a folder) gives no frames.
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, ec)) return;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size == 0) return;
    if (size > std::numeric_limits<std::size_t>::max() / 2) return;

    std::unique_ptr<std::uint8_t[]> content;
    try {
        content = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return;  // larger than memory: treated as unreadable
    }
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return;
        in.read(reinterpret_cast<char*>(content.get()), static_cast<std::streamsize>(size));
        if (static_cast<std::uintmax_t>(in.gcount()) != size) return;
    }  // closed before any frame is handled

    ProcessKissBytes(
        m, std::span<const std::uint8_t>(content.get(), static_cast<std::size_t>(size)), listener);
}

}  // namespace plovantis
