#pragma once
// Field readers and the beacon decoder: FrameBytes of a 91-byte beacon -> a new slot of Beacons
// and one hex-log line.

#include <cstdint>
#include <optional>
#include <span>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"

namespace plovantis {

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

// Field readers over FrameBytes. nullopt is a failed reading: the calling step is skipped.
std::optional<std::int32_t> ReadU16LE(const Module1& m, std::int16_t i, CoreListener& listener);
std::optional<std::int16_t> ReadS16LE(const Module1& m, std::int16_t i, CoreListener& listener);
std::optional<std::int32_t> ReadU32LE(const Module1& m, std::int16_t i, CoreListener& listener);
std::optional<std::int16_t> ReadS8(const Module1& m, std::int16_t i);

// The value of one channel read from FrameBytes with its scale, or nullopt when it can't be read.
std::optional<double> DecodeChannel(const Module1& m, int channel, CoreListener& listener);

// Decodes the beacon in FrameBytes into the next slot. A full store drops the beacon: it is
// neither stored nor counted, leaves no log line, and DroppedBeaconCount goes up by one.
void DecodeBeacon(Module1& m, CoreListener& listener);

}  // namespace plovantis
