#pragma once
// Synthetic captures for the benchmarks: a mix of frames as a pass records them, with many
// KISS escapes, and small pass files for the window's load.

#include <cstddef>
#include <string>

#include "support/Frames.h"

namespace plovantis::bench {

// Exactly `bytes` bytes of FEND-delimited frames (a frame cut off at the end is no frame): per
// beacon a time frame; beacons, one in three with a third of its telemetry bytes 192 or 219; every
// fourth an extended beacon; every eighth a ground station's frame of 20 to 300 random bytes. The
// same bytes on every run.
test::Bytes MixedCapture(std::size_t bytes);

// Exactly `bytes` bytes of a plain pass: beacons of random telemetry, each after its time frame,
// with only the escapes that random bytes need (about one byte in a hundred).
test::Bytes PassCaptureOfSize(std::size_t bytes);

// The share of the capture's bytes that are FESC (each starts an escape pair).
double EscapeShare(const test::Bytes& capture);

// Writes a mixed capture of `megabytes` MiB; false when the file could not be written.
bool WriteMixedCapture(const std::string& path, std::size_t megabytes);

// A pass file of `beacons` plain beacons, each after its time frame.
test::Bytes PassCapture(int beacons, int firstSecond);

// The same `frames` frames twice: as a SatNOGS export of two stations (newest first, "time|hex|
// |station", CR LF; about 220 bytes a line) and as a KISS capture with a time frame before each
// frame, in time order. Two frames a second; every tenth an extended beacon, the others beacons
// of random telemetry; all different, so both give the same CSV. False when a file could not be
// written.
bool WriteSatnogsExportAndCapture(const std::string& exportPath, const std::string& capturePath,
                                  std::size_t frames);

}  // namespace plovantis::bench
