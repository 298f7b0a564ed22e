#include "decoding/Decoder.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "decoding/Channels.h"

namespace plovantis {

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
