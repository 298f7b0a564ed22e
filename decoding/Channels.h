#pragma once
// The 51 telemetry channels of a beacon: caption, unit, where the field lies in the frame, how it
// is read, its scale and how the grid shows it. Decoder, grid, chart and exports all read this
// one table; texts are Latin-1 ("\xB0" is the degree sign).

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace plovantis {

enum class FieldKind { U16LE, S16LE, U32LE, U8, S8, Bit, Bits7To1 };
enum class DisplayKind { Number, Flag, DateTime };

struct ChannelSpec {
    std::string_view caption;
    std::string_view unit;  // empty: the unit label keeps its empty text
    std::int16_t firstByte;
    FieldKind field;
    std::int8_t bit;  // for FieldKind::Bit only
    double divisor;   // 1 or 1000
    DisplayKind display;
};

namespace channel_table_detail {
constexpr std::string_view kDegC =
    "\xB0"
    "C";
using F = FieldKind;
using D = DisplayKind;
}  // namespace channel_table_detail

inline constexpr auto kChannels = [] {
    using namespace channel_table_detail;
    return std::to_array<ChannelSpec>({
        {"Solar 1 Volt", "V", 25, F::U16LE, 0, 1000, D::Number},
        {"Solar 2 Volt", "V", 27, F::U16LE, 0, 1000, D::Number},
        {"Solar 3 Volt", "V", 29, F::U16LE, 0, 1000, D::Number},
        {"Solar 1 Curr", "mA", 31, F::U16LE, 0, 1, D::Number},
        {"Solar 2 Curr", "mA", 33, F::U16LE, 0, 1, D::Number},
        {"Solar 3 Curr", "mA", 35, F::U16LE, 0, 1, D::Number},
        {"Battery Curr", "mA", 37, F::S16LE, 0, 1, D::Number},
        {"Channel 1 Curr", "mA", 39, F::U16LE, 0, 1, D::Number},
        {"Channel 2 Curr", "mA", 41, F::U16LE, 0, 1, D::Number},
        {"Channel 3 Curr", "mA", 43, F::U16LE, 0, 1, D::Number},
        {"Channel 4 Curr", "mA", 45, F::U16LE, 0, 1, D::Number},
        {"Battery Temp 1", kDegC, 47, F::S16LE, 0, 1, D::Number},
        {"Battery Temp 2", kDegC, 49, F::S16LE, 0, 1, D::Number},
        {"Battery Temp 3", kDegC, 51, F::S16LE, 0, 1, D::Number},
        {"Battery Temp 4", kDegC, 53, F::S16LE, 0, 1, D::Number},
        {"Crit Batt Volt", "", 55, F::Bit, 7, 1, D::Flag},
        {"Min Batt Volt", "", 55, F::Bit, 6, 1, D::Flag},
        {"Heat2 Man Ctrl", "", 55, F::Bit, 5, 1, D::Flag},
        {"Heat1 Man Ctrl", "", 55, F::Bit, 4, 1, D::Flag},
        {"Heater 2 ON", "", 55, F::Bit, 3, 1, D::Flag},
        {"Heater 1 ON", "", 55, F::Bit, 2, 1, D::Flag},
        {"Batt OverTemp", "", 55, F::Bit, 1, 1, D::Flag},
        {"Batt UnderTemp", "", 55, F::Bit, 0, 1, D::Flag},
        {"Channel 4 ON", "", 56, F::Bit, 7, 1, D::Flag},
        {"Channel 3 ON", "", 56, F::Bit, 6, 1, D::Flag},
        {"Channel 2 ON", "", 56, F::Bit, 5, 1, D::Flag},
        {"Channel 1 ON", "", 56, F::Bit, 4, 1, D::Flag},
        {"Ch 4 Curr Limit", "", 56, F::Bit, 3, 1, D::Flag},
        {"Ch 3 Curr Limit", "", 56, F::Bit, 2, 1, D::Flag},
        {"Ch 2 Curr Limit", "", 56, F::Bit, 1, 1, D::Flag},
        {"Ch 1 Curr Limit", "", 56, F::Bit, 0, 1, D::Flag},
        {"reserved", "", 57, F::Bits7To1, 0, 1, D::Flag},
        {"Charge Volt", "", 57, F::Bit, 0, 1, D::Flag},
        {"reserved", "", 58, F::U8, 0, 1, D::Number},
        {"Battery Volt", "V", 59, F::S16LE, 0, 1000, D::Number},
        {"PSS Telem Nr", "", 61, F::U32LE, 0, 1, D::Number},
        {"last TLM Time", "", 65, F::U32LE, 0, 1, D::DateTime},
        {"PSS Resets", "", 69, F::U8, 0, 1, D::Number},
        {"PS Flags", "", 70, F::U8, 0, 1, D::Number},
        {"UHF PA Temp", kDegC, 71, F::S8, 0, 1, D::Number},
        {"UHF Temp", kDegC, 72, F::S8, 0, 1, D::Number},
        {"RX RSSI", "", 73, F::S8, 0, 1, D::Number},
        {"Idle RSSI", "", 74, F::S8, 0, 1, D::Number},
        {"Power fwd", "dBm", 75, F::S8, 0, 1, D::Number},
        {"Power refl", "dBm", 76, F::S8, 0, 1, D::Number},
        {"UHF Resets", "", 77, F::U8, 0, 1, D::Number},
        {"UHF Flags", "", 78, F::U8, 0, 1, D::Number},
        {"UHF TLM Time", "", 79, F::U32LE, 0, 1, D::DateTime},
        {"Uptime", "s", 83, F::U32LE, 0, 1, D::Number},
        {"UHF Current", "mA", 87, F::U16LE, 0, 1, D::Number},
        {"UHF Voltage", "V", 89, F::S16LE, 0, 1000, D::Number},
    });
}();

inline constexpr int kChannelCount = static_cast<int>(kChannels.size());

// What each kind of field is, as one table of facts: the decoder, the test builders and the
// table checks read it instead of switching over the kind. A field is read as a little-endian
// integer of `width` bytes (sign-extended when `isSigned`), then shifted right and masked; a
// shift of -1 means the row's own bit. Raw values above `readableMax` cannot be read (a u32 of
// 2^31 or more does not fit the signed 32-bit result).
struct FieldKindFacts {
    int width;
    bool isSigned;
    int shift;
    std::uint32_t mask;
    std::int64_t rawMin;
    std::int64_t readableMax;
};

inline constexpr std::array<FieldKindFacts, 7> kFieldKindFacts = {{
    {2, false, 0, 0xFFFFu, 0, 65535},           // U16LE
    {2, true, 0, 0xFFFFu, -32768, 32767},       // S16LE
    {4, false, 0, 0xFFFFFFFFu, 0, 2147483647},  // U32LE
    {1, false, 0, 0xFFu, 0, 255},               // U8
    {1, true, 0, 0xFFu, -128, 127},             // S8
    {1, false, -1, 1u, 0, 1},                   // Bit
    {1, false, 1, 0x7Fu, 0, 127},               // Bits7To1
}};

constexpr const FieldKindFacts& FactsOf(FieldKind k) {
    return kFieldKindFacts[static_cast<std::size_t>(k)];
}

// Number of frame bytes a field occupies.
constexpr int FieldWidth(FieldKind k) {
    return FactsOf(k).width;
}

// The right shift of a row's field.
constexpr int FieldShift(const ChannelSpec& row) {
    return FactsOf(row.field).shift < 0 ? row.bit : FactsOf(row.field).shift;
}

// --- Frames ---

// Every frame starts with its KISS command byte (0 for data).
inline constexpr int kCommandBytes = 1;
// A beacon is the command byte, the header and the fields of the table: it ends where the
// table's last field ends.
inline constexpr int kBeaconLength = [] {
    int end = 0;
    for (const ChannelSpec& row : kChannels)
        end = std::max(end, row.firstByte + FieldWidth(row.field));
    return end;
}();
// The extended beacon is recognised but not decoded: its fields are not in the table.
inline constexpr int kExtendedBeaconLength = 106;
static_assert(kBeaconLength < kExtendedBeaconLength);

enum class FrameKind { Beacon, ExtendedBeacon, Other };

// What a data frame of this length is, its command byte counted: the one place that decides
// "is this a beacon".
constexpr FrameKind FrameKindOf(std::uint64_t length) {
    if (length == static_cast<std::uint64_t>(kBeaconLength)) return FrameKind::Beacon;
    if (length == static_cast<std::uint64_t>(kExtendedBeaconLength))
        return FrameKind::ExtendedBeacon;
    return FrameKind::Other;
}

// The two "reserved" rows carry nothing the operator reads: the history and the JSON lines
// leave them out.
constexpr bool IsReserved(const ChannelSpec& row) {
    return row.caption == "reserved";
}

// Channels 36 and 47 have no unit label in the grid at all.
constexpr bool HasUnitLabel(int channel) {
    return channel != 36 && channel != 47;
}

}  // namespace plovantis
