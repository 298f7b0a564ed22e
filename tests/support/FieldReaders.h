#pragma once
// The field readers as first written: little-endian integers assembled in doubles with any lower
// bound of the byte array (AssembleInteger), and one reader per field kind over FrameBytes. The
// program decodes through the channel table's integer reading (decoding/Decoder.h); the tests and
// the fuzz target check that reading against these.

#include <cstdint>
#include <optional>
#include <span>

#include "decoding/Channels.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"

namespace plovantis::test {

// A byte array with any lower bound, as AssembleInteger is given it.
struct IndexedBytes {
    std::span<const std::uint8_t> data;
    std::int32_t lowerBound = 0;
    std::int32_t upperBound() const {
        return lowerBound + static_cast<std::int32_t>(data.size()) - 1;
    }
};

// Little-endian integer of bytes[start..end] in doubles. end <= 0 means the upper bound.
// start > end or start < 0: message box, then -1. Any other failure inside: 0, no message.
double AssembleInteger(IndexedBytes bytes, std::int32_t start, std::int32_t end, bool isUnsigned,
                       CoreListener& listener);

// Field readers over FrameBytes. nullopt is a failed reading.
std::optional<std::int32_t> ReadU16LE(const Module1& m, std::int16_t i, CoreListener& listener);
std::optional<std::int16_t> ReadS16LE(const Module1& m, std::int16_t i, CoreListener& listener);
std::optional<std::int32_t> ReadU32LE(const Module1& m, std::int16_t i, CoreListener& listener);
std::optional<std::int16_t> ReadS8(const Module1& m, std::int16_t i);

// The value of one channel read from FrameBytes through the program's integer reading, with its
// scale; nullopt when it can't be read.
std::optional<double> DecodeChannel(const Module1& m, int channel);

}  // namespace plovantis::test
