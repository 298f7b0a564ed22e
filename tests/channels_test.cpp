/*
 * Checks the fixed channel table against rules stated again in the tests: which frame bytes each
 * field takes, each channel's unit, display kind and divisor, a few captions, and how a frame's
 * length decides its kind. The checks read kChannels, FieldWidth, HasUnitLabel, FrameKindOf and
 * ArchivedFrameKindOf directly, and decode no frame.
 */
#include "decoding/Channels.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string_view>

#include "archive/Archive.h"
#include "decoding/Module1.h"

using namespace plovantis;

namespace {

TEST(ChannelTable, FieldsCoverBytes25To90ExactlyOnce) {
    // Bytes 55 to 57 hold bit fields only: their masks must be disjoint and fill the byte.
    std::array<int, kFrameBufferSize> wholeByteUses{};
    // Whole-byte fields count every byte they span; bit fields instead OR their masks into the
    // byte, so an overlap shows as a shared bit.
    std::array<unsigned, kFrameBufferSize> bitMask{};
    for (int k = 0; k < kChannelCount; ++k) {
        const ChannelSpec& c = kChannels[static_cast<std::size_t>(k)];
        const auto first = static_cast<std::size_t>(c.firstByte);
        if (c.field == FieldKind::Bit || c.field == FieldKind::Bits7To1) {
            // Bits7To1 takes the mask 0xFE, and a Bit field takes 1 << bit. For example, a Bit
            // field with bit 0 beside a Bits7To1 field fills the byte to 0xFF.
            const unsigned mask = c.field == FieldKind::Bit ? (1u << c.bit) : 0xFEu;
            EXPECT_EQ(bitMask[first] & mask, 0u) << "channel " << k << " overlaps a bit";
            bitMask[first] |= mask;
        } else {
            for (int w = 0; w < FieldWidth(c.field); ++w)
                ++wholeByteUses[first + static_cast<std::size_t>(w)];
        }
    }
    for (std::size_t b = 0; b < kFrameBufferSize; ++b) {
        const bool inTelemetry = b >= 25 && b <= 90;
        const bool bitByte = b >= 55 && b <= 57;
        // Each byte from 25 to 90, except 55 to 57, belongs to exactly one whole-byte field, and
        // no byte outside that range belongs to any field.
        EXPECT_EQ(wholeByteUses[b], inTelemetry && !bitByte ? 1 : 0) << "byte " << b;
        EXPECT_EQ(bitMask[b], bitByte ? 0xFFu : 0u) << "byte " << b;
    }
}

// The unit rule, tried in order: V, mA, degrees C, s, dBm, none.
std::string_view ExpectedUnit(int k) {
    // The sets list channel indexes by unit. Channel 48 alone is in seconds, and any index in no
    // set has no unit.
    static const std::set<int> volts{0, 1, 2, 34, 50}, milliamps{3, 4, 5, 6, 7, 8, 9, 10, 49},
        degrees{11, 12, 13, 14, 39, 40}, decibels{43, 44};
    if (volts.count(k)) return "V";
    if (milliamps.count(k)) return "mA";
    if (degrees.count(k))
        return "\xB0"
               "C";
    if (k == 48) return "s";
    if (decibels.count(k)) return "dBm";
    return "";
}

TEST(ChannelTable, UnitsFollowTheRule) {
    for (int k = 0; k < kChannelCount; ++k) {
        EXPECT_EQ(kChannels[static_cast<std::size_t>(k)].unit, ExpectedUnit(k)) << "channel " << k;
    }
    EXPECT_EQ(kChannels[11].unit.size(), 2u);  // Latin-1: the degree sign is one byte
    // Channels 36 and 47 are the DateTime channels in DisplayAndScale below, and they carry no
    // unit label.
    EXPECT_FALSE(HasUnitLabel(36));
    EXPECT_FALSE(HasUnitLabel(47));
}

TEST(ChannelTable, DisplayAndScale) {
    for (int k = 0; k < kChannelCount; ++k) {
        const ChannelSpec& c = kChannels[static_cast<std::size_t>(k)];
        // Channels 15 to 32 are flags, 36 and 47 are date-times, and all others are numbers.
        const DisplayKind display = (k >= 15 && k <= 32)   ? DisplayKind::Flag
                                    : (k == 36 || k == 47) ? DisplayKind::DateTime
                                                           : DisplayKind::Number;
        EXPECT_EQ(c.display, display) << "channel " << k;
        // The channels in thousandths are exactly the five volt channels.
        const bool thousandths = k == 0 || k == 1 || k == 2 || k == 34 || k == 50;
        EXPECT_EQ(c.divisor, thousandths ? 1000 : 1) << "channel " << k;
    }
    EXPECT_EQ(kChannels[41].caption, "RX RSSI");
    EXPECT_EQ(kChannels[31].caption, "reserved");
    EXPECT_EQ(kChannels[33].caption, "reserved");
}

}  // namespace

// The one decision on what a frame is, by its length with the command byte and as archived
// (without it); the beacon ends where the table's last field ends.
TEST(FrameKinds, ByLength) {
    using plovantis::FrameKind;
    struct Case {
        std::uint64_t length;
        FrameKind kind;
    };
    // Only 91 and 106 bytes name a kind. One byte less or more is Other, as is an empty frame.
    const Case cases[] = {
        {0, FrameKind::Other},  {90, FrameKind::Other},           {91, FrameKind::Beacon},
        {92, FrameKind::Other}, {106, FrameKind::ExtendedBeacon}, {107, FrameKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plovantis::FrameKindOf(c.length), c.kind) << c.length;
        // Length 0 is skipped because 0 - 1 would wrap to the largest uint64_t. An archived frame
        // lacks the command byte, so it is one byte shorter.
        if (c.length > 0) {
            EXPECT_EQ(plovantis::ArchivedFrameKindOf(c.length - 1), c.kind) << c.length;
        }
    }
    const plovantis::ChannelSpec& last = plovantis::kChannels.back();
    EXPECT_EQ(plovantis::kBeaconLength, last.firstByte + plovantis::FieldWidth(last.field));
}
