/*
 * Builds AGWPE frames for the link's tests: AgwFrame fills a zeroed 36-byte header and appends the
 * data, and AgwRawFrame puts a port byte before an AX.25 frame and sends it as kind 'K'.
 */
#include "support/AgwFrames.h"

namespace plovantis::test {

Bytes AgwFrame(char kind, std::uint8_t port, std::span<const std::uint8_t> data) {
    Bytes frame(36, 0);
    frame[0] = port;
    frame[4] = static_cast<std::uint8_t>(kind);
    const std::string_view from = "QZ4TW", to = "CQ";
    std::copy(from.begin(), from.end(), frame.begin() + 8);
    std::copy(to.begin(), to.end(), frame.begin() + 18);
    const auto length = static_cast<std::uint32_t>(data.size());
    // The length is little-endian at 28..31, so 300 bytes give 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame[28 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

Bytes AgwRawFrame(std::uint8_t port, std::span<const std::uint8_t> ax25) {
    Bytes data{static_cast<std::uint8_t>(port << 4)};
    data.insert(data.end(), ax25.begin(), ax25.end());
    return AgwFrame('K', port, data);
}

}  // namespace plovantis::test
