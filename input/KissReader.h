#pragma once
// KISS capture files into the shared state.
// In:  a capture file's path.
// Out: every frame through one FrameDispatcher: time frames set FrameTime, data frames set the
//      call-sign label (once, when the read ends), 91-byte frames are decoded into the store (or
//      handed to a beacon stream), 106-byte frames are counted.
// The path that runs: the file is read in 1 MiB blocks through KissFrameReader (whose SSE2 scan
// lives in its .cpp), keeping at most the 513 bytes of a frame that anything reads, so memory
// stays the same for a file of any size and any content.

#include <cstdint>
#include <span>
#include <string>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/CaptureFile.h"
#include "input/FrameDispatch.h"
#include "input/FrameTap.h"
#include "input/KissFrameReader.h"

namespace plovantis {

// Reads the file in blocks and dispatches its frames. A file that cannot be read gives no frames
// and says why. The busy pointer is on for the whole call. With a stream, beacons go to it
// instead of the store. The read ends early, without a failure, when the listener asks it to
// stop (between blocks). With a tap, every data frame also goes to it, the file's absolute path
// as its source.
ReadOutcome ReadKissFile(Module1& m, const std::string& path, CoreListener& listener,
                         const BeaconStream* stream = nullptr, FrameTap* tap = nullptr);

}  // namespace plovantis
