#pragma once
// What a software modem sends over KISS TCP during a pass, for the live-reception suites: data
// frames (beacons with FEND and FESC in their fields, an extended beacon, a ground station's
// frame, a long frame), each FEND-framed and escaped, with the doubled FENDs modems send; the
// capture that a reception of it with a clock ticking one second per frame must write; and the
// awkward places to cut it into chunks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Frames.h"

namespace plovantis::test {

struct ModemStream {
    Bytes content;                            // the bytes on the wire
    std::vector<Bytes> frames;                // the data frames in it, un-escaped
    std::vector<ChannelValues> beaconValues;  // the values of its beacons, in order
};

// beacons beacons with random values (seeded), plus the other kinds of data frame.
ModemStream MakeModemStream(int beacons, unsigned seed);

// A clock for the reception: firstSecond, then one second later at every call.
struct TickingClock {
    std::int64_t next;
    std::int64_t operator()() { return next++; }
};

// The capture a reception writes for these frames when its clock ticks from firstSecond.
Bytes ExpectedCapture(const std::vector<Bytes>& frames, std::int64_t firstSecond);

// Cut positions (offsets where a new chunk starts, ascending, inside the content).
std::vector<std::size_t> CutsEveryByte(const Bytes& content);
// Between the FESC and the second byte of every escape pair.
std::vector<std::size_t> CutsInsideEscapePairs(const Bytes& content);
// Between every two adjacent FENDs, and right after every FEND.
std::vector<std::size_t> CutsAroundFends(const Bytes& content);
// Random places, seeded.
std::vector<std::size_t> CutsAtRandom(const Bytes& content, unsigned seed, std::size_t count);

// The chunks of the content cut at those places.
std::vector<Bytes> ChunksOf(const Bytes& content, const std::vector<std::size_t>& cuts);

}  // namespace plovantis::test
