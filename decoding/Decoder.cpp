#include "decoding/Decoder.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "decoding/Channels.h"

namespace plovantis {

namespace {

// The readers' loop counter and index arithmetic are 16-bit.
constexpr std::int32_t kInt16Max = std::numeric_limits<std::int16_t>::max();

// A double converted to an integer type: rounded half to even, and a failure (nullopt) when it
// does not fit, never a wrapped number.
template <typename T>
std::optional<T> ConvertTo(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);
    if (rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<T>::max())) {
        return std::nullopt;
    }
    return static_cast<T>(rounded);
}

// FrameBytes[i] for a 16-bit index computed in a wider type; nullopt outside 0..512 or when the
// index itself left the 16-bit range.
std::optional<std::uint8_t> FrameByte(const Module1& m, std::int32_t i) {
    if (i < 0 || i >= kFrameBufferSize) return std::nullopt;
    return m.FrameBytes[static_cast<std::size_t>(i)];
}

// Copies `count` frame bytes from i on into a 1-based array, as the u16/u32 readers hand them to
// AssembleInteger.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> CopyField(const Module1& m, std::int16_t i) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        auto b = FrameByte(m, static_cast<std::int32_t>(i) + static_cast<std::int32_t>(k));
        if (!b) return std::nullopt;
        out[k] = *b;
    }
    return out;
}

}  // namespace

double AssembleInteger(IndexedBytes bytes, std::int32_t start, std::int32_t end, bool isUnsigned,
                       CoreListener& listener) {
    if (end <= 0) end = bytes.upperBound();
    if (start > end || start < 0) {
        listener.showMessage({"Start record can not be greater then End record...!", kProgramTitle,
                              MessageIcon::Information});
        return -1;
    }
    // Every failure from here on ends the routine with 0 and no message.
    if (start < bytes.lowerBound || end > bytes.upperBound()) return 0;
    // The 16-bit loop counter starts at start + 1 and is stepped once past end, so any end of
    // 32767 or more overflows it (with start = end too: start + 1 does not fit).
    if (end >= kInt16Max) return 0;

    auto at = [&bytes](std::int32_t i) {
        return static_cast<double>(bytes.data[static_cast<std::size_t>(i - bytes.lowerBound)]);
    };
    double result = at(start);
    double m = 1;
    for (std::int32_t i = start + 1; i <= end; ++i) {
        m *= 256;
        const double b = at(i);
        if (i < end || b <= 127 || isUnsigned) {
            result += b * m;
        } else {
            result += (b - 256) * m;
        }
    }
    return result;
}

std::optional<std::int32_t> ReadU16LE(const Module1& m, std::int16_t i, CoreListener& listener) {
    auto field = CopyField<2>(m, i);
    if (!field) return std::nullopt;
    return ConvertTo<std::int32_t>(AssembleInteger({*field, 1}, 1, 2, true, listener));
}

std::optional<std::int16_t> ReadS16LE(const Module1& m, std::int16_t i, CoreListener& listener) {
    auto field = CopyField<2>(m, i);
    if (!field) return std::nullopt;
    return ConvertTo<std::int16_t>(AssembleInteger({*field, 1}, 1, 2, false, listener));
}

std::optional<std::int32_t> ReadU32LE(const Module1& m, std::int16_t i, CoreListener& listener) {
    auto field = CopyField<4>(m, i);
    if (!field) return std::nullopt;
    // 2^31 and above do not fit the signed 32-bit result: the reading fails.
    return ConvertTo<std::int32_t>(AssembleInteger({*field, 1}, 1, 4, true, listener));
}

std::optional<std::int16_t> ReadS8(const Module1& m, std::int16_t i) {
    auto b = FrameByte(m, i);
    if (!b) return std::nullopt;
    return static_cast<std::int16_t>(*b > 127 ? *b - 256 : *b);
}

namespace {

// One row of the channel table as the decoder needs it, worked out once at compile time from the
// table and the facts of its field kind.
struct FieldPlan {
    std::size_t first;
    int width;
    bool isSigned;
    int shift;
    std::uint32_t mask;
    std::int64_t readableMax;
    double divisor;
};

constexpr FieldPlan PlanOf(const ChannelSpec& row) {
    const FieldKindFacts& facts = FactsOf(row.field);
    return {static_cast<std::size_t>(row.firstByte),
            facts.width,
            facts.isSigned,
            FieldShift(row),
            facts.mask,
            facts.readableMax,
            row.divisor};
}

constexpr std::array<FieldPlan, kChannelCount> kPlans = [] {
    std::array<FieldPlan, kChannelCount> plans{};
    for (std::size_t k = 0; k < kChannels.size(); ++k) plans[k] = PlanOf(kChannels[k]);
    return plans;
}();

// Every field of the table lies within a beacon, so a beacon's fields need no bounds checks.
constexpr bool kFieldsInsideBeacon = [] {
    for (const FieldPlan& p : kPlans) {
        if (p.first + static_cast<std::size_t>(p.width) > static_cast<std::size_t>(kBeaconLength))
            return false;
    }
    return true;
}();
static_assert(kFieldsInsideBeacon);

// The little-endian integer of the field at `at`, sign-extended or shifted and masked.
std::optional<std::int64_t> RawAt(const std::uint8_t* at, const FieldPlan& p) {
    std::uint32_t bits = at[0];
    if (p.width >= 2) bits |= static_cast<std::uint32_t>(at[1]) << 8;
    if (p.width == 4) {
        bits |= static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    }
    std::int64_t raw;
    if (p.isSigned && (bits >> (8 * p.width - 1)) != 0) {
        raw = static_cast<std::int64_t>(bits) - (std::int64_t{1} << (8 * p.width));
    } else {
        raw = (bits >> p.shift) & p.mask;
    }
    if (raw > p.readableMax) return std::nullopt;
    return raw;
}

double Scaled(std::int64_t raw, double divisor) {
    // Integers up to 2^32 are exact in a double, so one division gives the value.
    return divisor != 1 ? static_cast<double>(raw) / divisor : static_cast<double>(raw);
}

}  // namespace

std::optional<std::int64_t> ReadChannelRaw(std::span<const std::uint8_t> frame,
                                           const ChannelSpec& row) {
    const FieldPlan plan = PlanOf(row);
    if (row.firstByte < 0 || plan.first + static_cast<std::size_t>(plan.width) > frame.size()) {
        return std::nullopt;
    }
    return RawAt(frame.data() + plan.first, plan);
}

std::optional<double> DecodeChannel(const Module1& m, int channel, CoreListener&) {
    if (channel < 0 || channel >= kChannelCount) return std::nullopt;
    const ChannelSpec& row = kChannels[static_cast<std::size_t>(channel)];
    const auto raw = ReadChannelRaw(m.FrameBytes, row);
    if (!raw) return std::nullopt;
    return Scaled(*raw, row.divisor);
}

void DecodeBeaconValues(std::span<const std::uint8_t> frame, BeaconRecord& record) {
    if (frame.size() < static_cast<std::size_t>(kBeaconLength)) return;
    for (std::size_t k = 0; k < kPlans.size(); ++k) {
        // A channel that can't be read keeps the record's former value.
        if (const auto raw = RawAt(frame.data() + kPlans[k].first, kPlans[k])) {
            record.Value[k] = Scaled(*raw, kPlans[k].divisor);
        }
    }
}

namespace {
// RawAt for row K of the table, its field's facts known when compiled (a beacon's 51 fields in
// a few nanoseconds each, for the archive's summaries of every beacon imported).
template <std::size_t K>
std::int32_t RawOfRow(const std::uint8_t* frame) {
    constexpr FieldPlan p = kPlans[K];
    const std::uint8_t* at = frame + p.first;
    std::uint32_t bits = at[0];
    if constexpr (p.width >= 2) bits |= static_cast<std::uint32_t>(at[1]) << 8;
    if constexpr (p.width == 4) {
        bits |= static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    }
    std::int64_t raw = (bits >> p.shift) & p.mask;
    if constexpr (p.isSigned) {
        if ((bits >> (8 * p.width - 1)) != 0) {
            raw = static_cast<std::int64_t>(bits) - (std::int64_t{1} << (8 * p.width));
        }
    }
    // Readable raw values are below 2^31; one that can't be read is 0.
    return raw > p.readableMax ? 0 : static_cast<std::int32_t>(raw);
}
}  // namespace

void ReadBeaconRaw(std::span<const std::uint8_t> frame,
                   std::array<std::int32_t, kChannelCount>& raw) {
    if (frame.size() < static_cast<std::size_t>(kBeaconLength)) {
        raw.fill(0);
        return;
    }
    [&]<std::size_t... K>(std::index_sequence<K...>) {
        ((raw[K] = RawOfRow<K>(frame.data())), ...);
    }
    (std::make_index_sequence<kChannelCount>());
}

void AppendHexLogLine(std::string& line, const Module1& m) {
    line += std::to_string(m.FrameLength);
    line += " | ";
    line += FrameHex(m);
    line += "\r\n";
}

void DecodeBeacon(Module1& m, CoreListener& listener) {
    // A full store takes nothing more in this load; the loader reports how many were dropped.
    if (m.BeaconCount.asNumber() >= kStoreSlots) {
        if (m.DroppedBeaconCount < std::numeric_limits<std::int32_t>::max()) {
            ++m.DroppedBeaconCount;
        }
        return;
    }
    m.BeaconCount.increment();
    BeaconRecord* slot = m.Beacons.slot(m.BeaconCount.asNumber());
    if (slot) slot->Time = m.FrameTime;

    std::string line;
    line.reserve(3 * static_cast<std::size_t>(kBeaconLength) + 10);
    AppendHexLogLine(line, m);
    listener.appendHexLog(line);

    if (slot) DecodeBeaconValues(m.FrameBytes, *slot);
}

}  // namespace plovantis
