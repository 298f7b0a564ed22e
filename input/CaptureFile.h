#pragma once
// What every file reader of a load shares: the reader's type, the busy pointer while a file is
// read, and the reading of a file in large blocks with the reason when it can't be read.
// In:  a path. Out: its bytes in blocks of 1 MiB, in order, to the reader's callback; then
//      whether the file was read to its end, and why not.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/FrameTap.h"

namespace plovantis {

// Whether a file could be read to its end; the reason when not ("No such file or directory",
// "not a regular file", ...).
struct ReadOutcome {
    bool ok = true;
    std::string reason;
};

// Reads one file of a load into the state (ReadKissFile, or another format's reader); with a
// stream, beacons go to it instead of the store.
// With a tap, every frame also goes to it (the archive).
using CaptureReader = std::function<ReadOutcome(Module1&, const std::string& path, CoreListener&,
                                                const BeaconStream* stream, FrameTap* tap)>;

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

inline constexpr std::size_t kReadBlockSize = std::size_t{1} << 20;

// Hands the file's bytes to onBlock in blocks of kReadBlockSize (the last one shorter). Only a
// regular file is read: a folder, a device or a FIFO could never end or would block the window.
// A file that can't be opened gives no block; a read error ends the blocks early. Either way
// the outcome says why. When stopRequested is given and says true (asked before each block),
// the blocks end there without a failure: a block takes milliseconds, a file may take minutes.
ReadOutcome ReadFileInBlocks(const std::string& path,
                             const std::function<void(std::span<const std::uint8_t>)>& onBlock,
                             const std::function<bool()>& stopRequested = {});

}  // namespace plovantis
