#pragma once
// The load of plovantis-decode --all: every beacon of a capture, decoded into a record and
// handed on at once, with no store in between and no limit on their number. The file is read
// in blocks, so memory stays at one block and the longest frame, whatever the file's size.

#include <cstdint>
#include <functional>
#include <string>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"

namespace plovantis::cli {

using BeaconSink = std::function<void(const BeaconRecord&)>;

// Reads one capture as ReadKissFile does (time frames set FrameTime, extended beacons are
// counted, an unreadable file gives no frames), except that each beacon goes to onBeacon
// instead of the store; BeaconCount is left alone. Returns the number of beacons handed on.
std::int64_t StreamKissFile(Module1& m, const std::string& path, CoreListener& listener,
                            const BeaconSink& onBeacon);

}  // namespace plovantis::cli
