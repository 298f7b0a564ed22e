#pragma once
// What an AGWPE server sends, for the AGW link's suites: frames of any kind with the 36-byte
// header (port, kind, PID, call signs, the data's length little-endian at 28).

#include <cstdint>
#include <span>
#include <string_view>

#include "support/Frames.h"

namespace plovantis::test {

Bytes AgwFrame(char kind, std::uint8_t port, std::span<const std::uint8_t> data);
// A raw received frame ("K"): the data is a byte for the port, then the AX.25 frame (a KISS
// data frame without its command byte).
Bytes AgwRawFrame(std::uint8_t port, std::span<const std::uint8_t> ax25);

}  // namespace plovantis::test
