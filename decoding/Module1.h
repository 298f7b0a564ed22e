#pragma once
// Module1: the state that decoding, input, the window and output share for the whole run.
// Holds:   the current frame (its first 513 bytes and its length), the latest reception time,
//          the beacon store with its counts, the capture path, the snapshot folder and the
//          selected channel.
// Written: by the KISS reader (frame, time), the decoder (store, counts), the loader (count reset,
//          CurrentFile), start-up (ImagePath) and the channel selection (SelectedChannel).
// Read:    by the beacon view, the chart, the exports and the snapshot. One instance per program.
//
// Texts hold Latin-1 bytes, one byte per character, as the captures and exports do; paths
// (CurrentFile, ImagePath and the export names) hold the file system's own bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decoding/Channels.h"

namespace plovantis {

inline constexpr int kStoreSlots = 1000;
inline constexpr int kFrameBufferSize = 513;  // indices 0 to 512
inline constexpr int kTimeTextLength = 19;
inline constexpr std::uint8_t kTimeFrameCommand = 9;

struct BeaconRecord {
    std::string Time;                           // reception time text, at most 19 characters
    std::array<double, kChannelCount> Value{};  // decoded channel values by channel index
};

// The beacon store: slots numbered 1 to 1000.
class BeaconStore {
  public:
    BeaconStore() : slots_(kStoreSlots) {}
    // nullptr for a number that is no slot, so callers can skip the step as a failure.
    BeaconRecord* slot(std::int64_t n) {
        return (n >= 1 && n <= kStoreSlots) ? &slots_[static_cast<std::size_t>(n - 1)] : nullptr;
    }
    const BeaconRecord* slot(std::int64_t n) const {
        return (n >= 1 && n <= kStoreSlots) ? &slots_[static_cast<std::size_t>(n - 1)] : nullptr;
    }

  private:
    std::vector<BeaconRecord> slots_;
};

// The number of beacons of the current load. Until the first beacon or the first load it is
// empty: 0 as a number, the empty text as text.
class BeaconCounter {
  public:
    bool isEmpty() const { return !value_.has_value(); }
    std::int32_t asNumber() const { return value_.value_or(0); }
    std::string asText() const { return value_ ? std::to_string(*value_) : std::string(); }
    // The navigator and the chart take the count as a signed 16-bit integer.
    std::int16_t asInt16() const;
    void set(std::int32_t v) { value_ = v; }
    void increment() { value_ = asNumber() + 1; }

  private:
    std::optional<std::int32_t> value_;
};

struct Module1 {
    std::string CurrentFile;  // capture being loaded; after a load, the last one loaded
    std::string TlmFileName;  // path of the TLM export being written
    std::string CsvFileName;  // path of the CSV export being written
    std::string ImagePath;    // prefix of every snapshot path
    std::array<std::uint8_t, kFrameBufferSize> FrameBytes{};
    std::int16_t FrameLength = 0;       // saturates at 32767
    std::uint64_t FrameFullLength = 0;  // the whole length; only the first 513 bytes are kept
    std::int32_t SelectedChannel = 0;
    std::string FrameTime;
    BeaconStore Beacons;
    BeaconCounter BeaconCount;
    std::int32_t ExtendedBeaconCount = 0;
    // Beacons of the current load that found the store full: neither stored nor counted.
    std::int32_t DroppedBeaconCount = 0;
};

void CountExtendedBeacon(Module1& m);

// The hex text of the current frame: two upper-case hex digits and a blank per byte. Built only
// when asked for, as most frames are never shown. A frame longer than the buffer gives the text
// of its kept bytes followed by the number of bytes that were not kept.
std::string FrameHex(const Module1& m);

// Appends the hex text of bytes ("00 AB ") to out.
void AppendHexText(std::string& out, const std::uint8_t* bytes, std::size_t count);

// The reset at the start of every load.
void StartLoad(Module1& m);

}  // namespace plovantis
