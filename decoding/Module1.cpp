/*
 * Implements the helpers of the shared run state: the counter's 16-bit view, a saturating
 * extended-beacon count, hex text of the current frame, and the per-load reset. FrameHex reads
 * FrameFullLength and FrameBytes as the reader left them and formats only the kept bytes through
 * AppendHexText.
 */
#include "decoding/Module1.h"

#include <algorithm>
#include <limits>

namespace plovantis {

std::int16_t BeaconCounter::asInt16() const {
    // The store never lets the count pass 1000, so this only guards against misuse.
    const std::int32_t n = asNumber();
    if (n > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (n < 0) return 0;
    return static_cast<std::int16_t>(n);
}

void CountExtendedBeacon(Module1& m) {
    // Stops at the int32 maximum instead of overflowing.
    if (m.ExtendedBeaconCount < std::numeric_limits<std::int32_t>::max()) ++m.ExtendedBeaconCount;
}

void AppendHexText(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::size_t at = out.size();
    // Grows once, three characters per byte; byte 0xAB becomes "AB ".
    out.resize(at + 3 * count);
    char* p = out.data() + at;
    for (std::size_t i = 0; i < count; ++i, p += 3) {
        p[0] = kDigits[bytes[i] >> 4];
        p[1] = kDigits[bytes[i] & 15];
        p[2] = ' ';
    }
}

std::string FrameHex(const Module1& m) {
    const std::uint64_t length = m.FrameFullLength;
    // Kept is min(length, 513): a 600-byte frame gives 513 bytes of hex plus "... (87 more
    // bytes)".
    const std::size_t kept = static_cast<std::size_t>(
        std::min<std::uint64_t>(length, static_cast<std::uint64_t>(kFrameBufferSize)));
    std::string hex;
    AppendHexText(hex, m.FrameBytes.data(), kept);
    if (length > kept) hex += "... (" + std::to_string(length - kept) + " more bytes)";
    return hex;
}

void StartLoad(Module1& m) {
    // set(0) makes the counter non-empty, so asText gives "0" rather than "".
    m.BeaconCount.set(0);
    m.ExtendedBeaconCount = 0;
    m.DroppedBeaconCount = 0;
}

}  // namespace plovantis
