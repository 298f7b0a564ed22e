/*
 * Tests telemetry decoding from raw bytes up to the beacon store. AssembleInteger builds a
 * little-endian integer from an index range of a byte array with a chosen lower bound and reports
 * a bad range as a message to the listener. The field readers read fixed widths from Module1's
 * FrameBytes, DecodeChannel applies each catalogue channel's width, sign, scale or bit, and
 * DecodeBeacon stores a whole frame's values in the next slot with a hex log line. Frames built by
 * the support code from random values must decode back to those values, and ReadBeaconRaw must
 * agree with ReadChannelRaw channel by channel.
 */
#include "decoding/Decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoding/Channels.h"
#include "support/FieldReaders.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Compared verbatim with the message text, so the wording must match the decoder's own string
// character for character.
constexpr const char* kRangeMessage = "Start record can not be greater then End record...!";

// bytes form an array whose first element has index lowerBound; start and end index into it, and
// expected is the assembled value.
struct AssembleCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::int32_t lowerBound;
    std::int32_t start;
    std::int32_t end;
    bool isUnsigned;
    double expected;
    bool showsMessage;
};

// Bytes are little-endian: {0x34, 0x12} is 0x1234 = 4660. The sign comes from the top byte of the
// range, so three 0xFF bytes give -1 signed, yet a single byte stays unsigned. An end of 0 or
// below means the upper bound: {0x34, 0x12, 0x80} gives 0x801234 = 8393268, less 2^24 = -8383948.
// Start above end or a negative start shows the message and gives -1; other indexes outside the
// array give 0 silently.
const AssembleCase kAssembleCases[] = {
    {"u16 signed", {0x34, 0x12}, 1, 1, 2, false, 4660, false},
    {"u16 unsigned", {0x34, 0x12}, 1, 1, 2, true, 4660, false},
    {"top bit signed", {0x00, 0x80}, 1, 1, 2, false, -32768, false},
    {"top bit unsigned", {0x00, 0x80}, 1, 1, 2, true, 32768, false},
    {"three bytes signed", {0xFF, 0xFF, 0xFF}, 1, 1, 3, false, -1, false},
    {"three bytes unsigned", {0xFF, 0xFF, 0xFF}, 1, 1, 3, true, 16777215, false},
    {"four bytes unsigned", {0x00, 0x00, 0x00, 0x80}, 1, 1, 4, true, 2147483648.0, false},
    {"start = end is unsigned", {0xFF}, 1, 1, 1, false, 255, false},
    {"start = end inside", {0x01, 0x9C, 0x02}, 1, 2, 2, false, 156, false},
    {"end 0 is the upper bound", {0x34, 0x12, 0x80}, 1, 1, 0, false, -8383948, false},
    {"negative end is the upper bound", {0x34, 0x12}, 1, 1, -7, true, 4660, false},
    {"zero-based array", {0x05, 0x06}, 0, 0, 1, true, 1541, false},
    {"start 3 end 2", {0x01, 0x02, 0x03}, 1, 3, 2, true, -1, true},
    {"start -1", {0x01, 0x02}, 1, -1, 2, true, -1, true},
    {"start 0 below a 1-based array", {0x01, 0x02}, 1, 0, 2, true, 0, false},
    {"end beyond the array", {0x01, 0x02}, 1, 1, 5, true, 0, false},
    {"start beyond the array", {0x01, 0x02}, 1, 4, 5, true, 0, false},
};

// A range error must show exactly one message, with the decoder's caption and the Information
// icon; every other case shows none.
TEST(AssembleInteger, FollowsTheDefinition) {
    for (const auto& c : kAssembleCases) {
        RecordingListener listener;
        const double got =
            AssembleInteger({c.bytes, c.lowerBound}, c.start, c.end, c.isUnsigned, listener);
        EXPECT_EQ(got, c.expected) << c.name;
        if (c.showsMessage) {
            ASSERT_EQ(listener.messages.size(), 1u) << c.name;
            EXPECT_EQ(listener.messages[0].text, kRangeMessage);
            EXPECT_EQ(listener.messages[0].caption, "Plovantis Telemetry Decoder");
            EXPECT_EQ(listener.messages[0].icon, MessageIcon::Information);
        } else {
            EXPECT_TRUE(listener.messages.empty()) << c.name;
        }
    }
}

TEST(AssembleInteger, SixteenBitCounterOverflowGivesZero) {
    // The loop counter is 16-bit: an end of 32766 still works, 32767 overflows it.
    std::vector<std::uint8_t> bytes(32768, 0);
    bytes[32765] = 0x01;
    bytes[32766] = 0x02;
    bytes[32767] = 0x03;
    RecordingListener listener;
    // 0x01 + 0x02 * 256 = 513, with 32766 as the last index the counter reaches.
    EXPECT_EQ(AssembleInteger({bytes, 0}, 32765, 32766, true, listener), 513);
    // End 0 stands for the upper bound 32767, past what the counter holds, so the result is 0
    // rather than 0x0302.
    EXPECT_EQ(AssembleInteger({bytes, 0}, 32766, 0, true, listener), 0);
    EXPECT_EQ(AssembleInteger({bytes, 0}, 32767, 32767, true, listener), 0);
    EXPECT_TRUE(listener.messages.empty());
}

class FieldReaders : public ::testing::Test {
  protected:
    void put(std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        // Writes consecutive bytes from index at, without a bounds check; callers keep them inside
        // FrameBytes.
        for (std::uint8_t b : bytes) m.FrameBytes[at++] = b;
    }
    Module1 m;
    RecordingListener listener;
};

// Bytes 00 80 FF 7F read as u16 0x8000 = 32768, s16 -32768, s16 at 102 as 0x7FFF = 32767 and u32
// 0x7FFF8000; a u32 of 0x80000000 gives no value, and none of these reads sends a message.
TEST_F(FieldReaders, ReadTheirWidths) {
    put(100, {0x00, 0x80, 0xFF, 0x7F});
    EXPECT_EQ(ReadU16LE(m, 100, listener), 32768);
    EXPECT_EQ(ReadS16LE(m, 100, listener), -32768);
    EXPECT_EQ(ReadS16LE(m, 102, listener), 32767);
    EXPECT_EQ(ReadU32LE(m, 100, listener), 0x7FFF8000);
    put(200, {0xFF, 0xFF, 0xFF, 0x7F});
    EXPECT_EQ(ReadU32LE(m, 200, listener), 2147483647);
    put(200, {0x00, 0x00, 0x00, 0x80});
    EXPECT_EQ(ReadU32LE(m, 200, listener), std::nullopt);
    put(300, {0x80});
    EXPECT_EQ(ReadS8(m, 300), -128);
    EXPECT_TRUE(listener.messages.empty());
}

// The cases fit a buffer whose last index is 512: a read succeeds only when all its bytes lie in
// 0..512, so u16 works from 511, u32 from 509 and s8 at 512, while negative indexes and ones near
// 32767 fail.
TEST_F(FieldReaders, IndexOutsideTheBufferFails) {
    struct Case {
        const char* reader;
        std::int16_t index;
        bool ok;
    };
    const Case cases[] = {
        {"u16", 511, true},  {"u16", 512, false},   {"u16", -1, false},     {"u16", 32767, false},
        {"s16", 511, true},  {"s16", 512, false},   {"s16", -32768, false}, {"u32", 509, true},
        {"u32", 510, false}, {"u32", 32766, false}, {"s8", 0, true},        {"s8", 512, true},
        {"s8", 513, false},  {"s8", -1, false},
    };
    for (const auto& c : cases) {
        const std::string reader = c.reader;
        bool ok = false;
        if (reader == "u16") ok = ReadU16LE(m, c.index, listener).has_value();
        if (reader == "s16") ok = ReadS16LE(m, c.index, listener).has_value();
        if (reader == "u32") ok = ReadU32LE(m, c.index, listener).has_value();
        if (reader == "s8") ok = ReadS8(m, c.index).has_value();
        EXPECT_EQ(ok, c.ok) << c.reader << " at " << c.index;
    }
    EXPECT_TRUE(listener.messages.empty());
}

struct ChannelCase {
    int channel;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    double expected;
};

// The channel examples of the catalogue and the decoder.
const ChannelCase kChannelCases[] = {
    {0, 25, {0x1B, 0x10}, 4.123},
    {0, 25, {0xFF, 0xFF}, 65.535},
    {3, 31, {0x1B, 0x10}, 4123},
    {34, 59, {0x18, 0xFC}, -1},
    {34, 59, {0xFF, 0xFF}, -0.001},
    {50, 89, {0x00, 0x80}, -32.768},
    {6, 37, {0x00, 0x80}, -32768},
    {3, 31, {0x00, 0x80}, 32768},
    {11, 47, {0xE7, 0xFF}, -25},
    {35, 61, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
    {48, 83, {0x10, 0x0E, 0x00, 0x00}, 3600},
    {43, 75, {0x9C}, -100},
    {43, 75, {0x7F}, 127},
    {43, 75, {0x80}, -128},
    {43, 75, {0xFF}, -1},
    {33, 58, {0xFF}, 255},
    {37, 69, {0x80}, 128},
    {31, 57, {0xFF}, 127},
    {32, 57, {0xFF}, 1},
    {31, 57, {0x01}, 0},
    {32, 57, {0x01}, 1},
    {31, 57, {0xFE}, 127},
    {32, 57, {0xFE}, 0},
};

// Channel 0 reads u16 0x101B = 4123 and scales by 0.001 to 4.123; channel 34 reads s16 0xFC18 =
// -1000, giving -1. Channels 31 and 32 share byte 57: channel 31 is the byte shifted right by one
// (0xFE gives 127) and channel 32 its lowest bit.
TEST(DecodeChannel, CatalogueExamples) {
    for (const auto& c : kChannelCases) {
        Module1 m;
        RecordingListener listener;
        // Only the case's bytes are written; the rest of the frame stays as Module1 is
        // constructed.
        std::copy(c.bytes.begin(), c.bytes.end(), m.FrameBytes.begin() + static_cast<long>(c.at));
        const auto value = DecodeChannel(m, c.channel);
        ASSERT_TRUE(value.has_value()) << "channel " << c.channel;
        EXPECT_EQ(*value, c.expected) << "channel " << c.channel;
    }
}

// Byte 55 carries channels 15 to 22 and byte 56 channels 23 to 30, most significant bit first:
// 0x01 in byte 55 sets only channel 22, and 0x80 in byte 56 only channel 23.
TEST(DecodeChannel, FlagBytesGiveOneBitPerChannel) {
    struct Case {
        std::size_t at;
        std::uint8_t byte;
        int firstChannel;
        std::array<int, 8> bits;
    };
    const Case cases[] = {
        {55, 0xA5, 15, {1, 0, 1, 0, 0, 1, 0, 1}},
        {55, 0x01, 15, {0, 0, 0, 0, 0, 0, 0, 1}},
        {56, 0x80, 23, {1, 0, 0, 0, 0, 0, 0, 0}},
        {56, 0x5A, 23, {0, 1, 0, 1, 1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        Module1 m;
        RecordingListener listener;
        m.FrameBytes[c.at] = c.byte;
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(DecodeChannel(m, c.firstChannel + k), c.bits[static_cast<std::size_t>(k)])
                << "byte " << c.at << " = " << int(c.byte) << ", channel " << c.firstChannel + k;
        }
    }
}

// These four channels read a u32; 0x80 in the top byte of the little-endian field makes it at
// least 2^31, for which DecodeChannel gives no value.
TEST(DecodeChannel, U32OfTwoToTheThirtyOneFails) {
    for (int channel : {35, 36, 47, 48}) {
        Module1 m;
        RecordingListener listener;
        const auto at =
            static_cast<std::size_t>(kChannels[static_cast<std::size_t>(channel)].firstByte);
        m.FrameBytes[at + 3] = 0x80;
        EXPECT_EQ(DecodeChannel(m, channel), std::nullopt) << channel;
    }
}

// The fixed seed makes the 200 rounds the same on every run; the comparison is exact, so each
// value must come back from its frame bytes without rounding.
TEST(DecodeChannel, RandomValuesEncodedByTheSupportComeBack) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        const ChannelValues values = RandomChannelValues(rng);
        Module1 m;
        RecordingListener listener;
        PlaceFrame(m, MakeBeaconFrame(values));
        for (int k = 0; k < kChannelCount; ++k) {
            EXPECT_EQ(DecodeChannel(m, k), values[static_cast<std::size_t>(k)])
                << "round " << round << " channel " << k;
        }
    }
}

// The archive's summaries read every channel's raw integer at once: the same integers the
// channel reader gives, and 0 where it reads nothing (a u32 of 2^31 or more).
TEST(ReadBeaconRaw, GivesEveryChannelsRawIntegerAsTheChannelReaderDoes) {
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        Bytes frame = MakeBeaconFrame(RandomChannelValues(rng));
        // On odd rounds channel 35's top byte becomes 0x80, so ReadChannelRaw gives no value and
        // the raw integer expected there is 0.
        if (round % 2 == 1) frame[static_cast<std::size_t>(kChannels[35].firstByte) + 3] = 0x80;
        std::array<std::int32_t, kChannelCount> raw{};
        ReadBeaconRaw(frame, raw);
        for (std::size_t k = 0; k < kChannels.size(); ++k) {
            EXPECT_EQ(raw[k], ReadChannelRaw(frame, kChannels[k]).value_or(0))
                << "round " << round << " channel " << k;
        }
    }
}

// m lives for the whole test, so several decode calls act on the same store, count and frame time.
class DecodeBeaconTest : public ::testing::Test {
  protected:
    void decode(const ChannelValues& values) {
        PlaceFrame(m, MakeBeaconFrame(values));
        DecodeBeacon(m, listener);
    }
    Module1 m;
    RecordingListener listener;
};

TEST_F(DecodeBeaconTest, StoresCountTimeLogLineAndValues) {
    ChannelValues values{};
    values[0] = 4.123;
    values[6] = -250;
    values[36] = 1812345678;
    // Set before decoding, so the slot takes it as its Time.
    m.FrameTime = "2026-12-12 20:00:00";
    decode(values);

    EXPECT_EQ(m.BeaconCount.asNumber(), 1);
    const BeaconRecord* slot = m.Beacons.slot(1);
    EXPECT_EQ(slot->Time, "2026-12-12 20:00:00");
    EXPECT_EQ(slot->Value, values);
    ASSERT_EQ(listener.hexLog.size(), 1u);
    const std::string& line = listener.hexLog[0];
    // 280 characters: five for "91 | ", three for each of 91 frame bytes (as the "00 " after the
    // prefix shows), and two for the CRLF.
    EXPECT_EQ(line.size(), 280u);
    EXPECT_EQ(line, "91 | " + HexText(MakeBeaconFrame(values)) + "\r\n");
    EXPECT_EQ(line.substr(0, 8), "91 | 00 ");
    EXPECT_TRUE(listener.messages.empty());
}

TEST_F(DecodeBeaconTest, BeforeAnyTimeFrameTheTimeIsEmpty) {
    // A value-initialized ChannelValues, all zero, with FrameTime never set.
    decode({});
    EXPECT_EQ(m.Beacons.slot(1)->Time, "");
    EXPECT_EQ(m.BeaconCount.asText(), "1");  // an empty count plus one
}

TEST_F(DecodeBeaconTest, FailingU32KeepsTheSlotsFormerValue) {
    ChannelValues first{};
    first[35] = 12345;
    first[48] = 777;
    first[0] = 1.5;
    decode(first);

    StartLoad(m);  // the next load reuses slot 1
    ChannelValues second{};
    second[0] = 2.25;
    second[35] = 2147483648.0;  // 00 00 00 80 in the frame
    // 4294967295 is also past 2^31 - 1, so channel 48 fails as well.
    second[48] = 4294967295.0;
    decode(second);

    const BeaconRecord* slot = m.Beacons.slot(1);
    EXPECT_EQ(m.BeaconCount.asNumber(), 1);
    EXPECT_EQ(slot->Value[0], 2.25);
    // Both failing u32 channels keep the first decode's values, while channel 0 takes the new one.
    EXPECT_EQ(slot->Value[35], 12345);
    EXPECT_EQ(slot->Value[48], 777);
}

TEST_F(DecodeBeaconTest, FullStoreDropsTheBeaconWithoutTrace) {
    // The count already stands at the last slot, so the next beacon has nowhere to go.
    m.BeaconCount.set(kStoreSlots);
    // A marker that shows whether the last slot is overwritten.
    m.Beacons.slot(kStoreSlots)->Value[0] = 9.999;
    ChannelValues values{};
    values[0] = 1;
    decode(values);

    EXPECT_EQ(m.BeaconCount.asNumber(), kStoreSlots);
    // The drop is counted even though no log line is written.
    EXPECT_EQ(m.DroppedBeaconCount, 1);
    EXPECT_EQ(m.Beacons.slot(kStoreSlots)->Value[0], 9.999);
    EXPECT_TRUE(listener.hexLog.empty());

    StartLoad(m);
    decode(values);
    // After StartLoad the count starts over and the dropped count is 0, so the same beacon lands
    // in slot 1.
    EXPECT_EQ(m.BeaconCount.asNumber(), 1);
    EXPECT_EQ(m.DroppedBeaconCount, 0);
}

}  // namespace
