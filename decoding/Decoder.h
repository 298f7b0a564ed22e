#pragma once
// Field readers and the beacon decoder.
// In:  a beacon frame (FrameBytes, or a frame handed on by the reader) and the channel
//      table. Out: 51 values in a BeaconRecord (a new slot of Beacons, or the --all stream's
//      record) and, for a stored beacon, one hex-log line. Fields are read as integers
//      (ReadChannelRaw) and scaled once.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "decoding/Channels.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"

namespace plovantis {

// The raw integer of one channel's field in a frame, or nullopt when it can't be read (outside
// the frame, or a u32 of 2^31 or more).
std::optional<std::int64_t> ReadChannelRaw(std::span<const std::uint8_t> frame,
                                           const ChannelSpec& row);

// The one beacon decoding: the 51 values of a beacon frame into record.Value. A channel that
// can't be read keeps what the record held (a store slot its former value, a fresh record 0).
void DecodeBeaconValues(std::span<const std::uint8_t> frame, BeaconRecord& record);

// The raw integers of all channels of a beacon frame at once (the archive's summaries); a field
// that can't be read is 0, as in a freshly decoded beacon.
void ReadBeaconRaw(std::span<const std::uint8_t> frame,
                   std::array<std::int32_t, kChannelCount>& raw);

// "<FrameLength> | <FrameHex>" and CR LF, appended to line.
void AppendHexLogLine(std::string& line, const Module1& m);

// Decodes the beacon in FrameBytes into the next slot. A full store drops the beacon: it is
// neither stored nor counted, leaves no log line, and DroppedBeaconCount goes up by one.
void DecodeBeacon(Module1& m, CoreListener& listener);

}  // namespace plovantis
