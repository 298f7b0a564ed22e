/*
 * Checks how exports are named and laid out: CSV and TLM paths built from the current file name,
 * right-padding of texts, CSV text built from a BeaconStore or streamed row by row to a file, and
 * the fixed-column TLM text. CSV tests fill stored beacons, then split the result into CR LF lines
 * and semicolon-ended fields. TLM tests build the text from caption, value and unit lists and
 * compare each column at its offset. Both split helpers also check the terminators, so a missing
 * final CR LF or trailing ';' fails whichever test produced the text.
 */
#include "output/Exports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decoding/Channels.h"
#include "decoding/ViewText.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using plovantis::test::ReadFileBytes;
using plovantis::test::TempDir;

namespace {

std::vector<std::string> SplitCrLfLines(const std::string& text) {
    // Checking here, before the shared splitter runs, makes every test that splits a CSV or TLM
    // text also prove that the last line ends in CR LF.
    EXPECT_TRUE(text.empty() || text.ends_with("\r\n")) << "text after the last CR LF";
    return test::SplitCrLfLines(text);
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Each ';' closes a field and start moves past it. "a;b;" gives "a" and "b" with start at 4,
    // the line's size. "a;b" gives only "a" and leaves start at 2, which the check below reports.
    for (std::size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1) {
        fields.push_back(line.substr(start, end - start));
    }
    EXPECT_EQ(start, line.size()) << "line does not end with ';': " << line;
    return fields;
}

}  // namespace

// --- Export names ---

TEST(ExportNames, StemEndsAtTheFirstDotOfTheFileName) {
    struct Case {
        const char* currentFile;
        const char* csv;
        const char* tlm;
    };
    // The stem is cut at the first dot of the file name only. Dots in folder names, behind '\' or
    // '/', are kept, so "pass1.part2.kss" gives the stem "pass1".
    const Case cases[] = {
        {R"(C:\caps\pass1.kss)", R"(C:\caps\pass1_beacon.csv)", R"(C:\caps\pass1.tlm)"},
        // A dot in a folder name once sent the export into the parent folder.
        {R"(D:\sat.data\pass1.kss)", R"(D:\sat.data\pass1_beacon.csv)", R"(D:\sat.data\pass1.tlm)"},
        {"pass1.part2.kss", "pass1_beacon.csv", "pass1.tlm"},
        {R"(C:\caps\pass1.part2.kss)", R"(C:\caps\pass1_beacon.csv)", R"(C:\caps\pass1.tlm)"},
        // No dot in the file name: the suffix goes after the whole path.
        {R"(C:\caps\pass1)", R"(C:\caps\pass1_beacon.csv)", R"(C:\caps\pass1.tlm)"},
        {R"(D:\sat.data\pass1)", R"(D:\sat.data\pass1_beacon.csv)", R"(D:\sat.data\pass1.tlm)"},
        {"/home/op/sat.data/pass1.kss", "/home/op/sat.data/pass1_beacon.csv",
         "/home/op/sat.data/pass1.tlm"},
        {"/home/op/sat.data/pass1", "/home/op/sat.data/pass1_beacon.csv",
         "/home/op/sat.data/pass1.tlm"},
        {R"(C:\v1.2/caps.old\pass1.kss)", R"(C:\v1.2/caps.old\pass1_beacon.csv)",
         R"(C:\v1.2/caps.old\pass1.tlm)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CsvExportPath(c.currentFile), c.csv) << c.currentFile;
        EXPECT_EQ(TlmExportPath(c.currentFile), c.tlm) << c.currentFile;
    }
}

TEST(PadRight, PadsWithBlanksAndNeverCuts) {
    struct Case {
        std::string text;
        std::int16_t width;
        std::string padded;
    };
    // A width at or below the text's length, including zero and negative widths, returns the text
    // unchanged. The degree byte counts as one, so "\xB0C" gets six blanks to reach width 8.
    const Case cases[] = {
        {"V", 8, "V       "},
        {"", 10, std::string(10, ' ')},
        {"2023-11-14 22", 10, "2023-11-14 22"},
        {"Solar 1 Volt", 20, "Solar 1 Volt        "},
        {"\xB0"
         "C",
         8,
         "\xB0"
         "C      "},  // one byte, one character
        {"abc", 3, "abc"},
        {"abc", 0, "abc"},
        {"abc", -5, "abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PadRight(c.text, c.width), c.padded) << '"' << c.text << "\" " << c.width;
    }
}

// --- CSV ---

class CsvExport : public ::testing::Test {
  protected:
    // Fills slots 1..count with random beacons and distinct time texts.
    void Store(int count) {
        // The fixed seed makes the random channel values the same on every run.
        std::mt19937 rng(7);
        for (int n = 1; n <= count; ++n) {
            BeaconRecord& beacon = *store.slot(n);
            // The day is 1 + n % 9 and the seconds are n % 60, zero-padded. For n = 61 that gives
            // "2024-05-08 12:00:01". The pair repeats only after 180 slots, so the times are
            // distinct for the counts used here.
            beacon.Time = "2024-05-0" + std::to_string(1 + n % 9) +
                          " 12:00:" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60);
            beacon.Value = test::RandomChannelValues(rng);
        }
    }

    BeaconStore store;
    const ChannelTexts captions = ChannelCaptions();
};

TEST_F(CsvExport, NoBeaconsGivesTheHeaderAlone) {
    // With a count of 0, BuildCsv writes only the caption header.
    const std::string csv = BuildCsv(store, 0, captions, '.');
    const auto lines = SplitCrLfLines(csv);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("time;Solar 1 Volt;Solar 2 Volt;", 0), 0u);
    EXPECT_TRUE(lines[0].ends_with(";Uptime;UHF Current;UHF Voltage;"));
    const auto fields = SplitFields(lines[0]);
    // The 52 fields are the time column plus one per channel, so channel k sits at field 1 + k.
    ASSERT_EQ(fields.size(), 52u);
    EXPECT_EQ(fields[1 + 31], "reserved");
    EXPECT_EQ(fields[1 + 33], "reserved");
}

TEST_F(CsvExport, OneLinePerStoredBeaconWithFiftyTwoFields) {
    Store(120);
    const auto lines = SplitCrLfLines(BuildCsv(store, 120, captions, '.'));
    ASSERT_EQ(lines.size(), 121u);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const auto fields = SplitFields(lines[n]);
        ASSERT_EQ(fields.size(), 52u) << "line " << n + 1;
        if (n > 0) {
            // Slots are numbered from 1, so data line n must carry slot n's time.
            EXPECT_EQ(fields[0], store.slot(static_cast<std::int64_t>(n))->Time);
        }
    }
    // Slots past the count are not the current load's and stay out.
    Store(121);
    // Slot 121 now holds a beacon, but the count of 120 still limits the output to the header plus
    // 120 lines.
    EXPECT_EQ(SplitCrLfLines(BuildCsv(store, 120, captions, '.')).size(), 121u);
}

TEST_F(CsvExport, WritesStoredDoublesNotGridTexts) {
    BeaconRecord& beacon = *store.slot(1);
    beacon.Time = "2024-05-01 12:00:00";
    beacon.Value[0] = 4.123;
    beacon.Value[6] = -32768;
    beacon.Value[15] = 1;    // a flag: 1, not True
    beacon.Value[31] = 127;  // reserved bits 7 to 1
    beacon.Value[34] = -0.001;
    beacon.Value[36] = 1700000000;  // an on-board time: seconds, not a date

    // Line [1] is the single data row; the decimal point here is '.'.
    const auto point = SplitFields(SplitCrLfLines(BuildCsv(store, 1, captions, '.'))[1]);
    EXPECT_EQ(point[0], "2024-05-01 12:00:00");
    EXPECT_EQ(point[1 + 0], "4.123");
    EXPECT_EQ(point[1 + 6], "-32768");
    EXPECT_EQ(point[1 + 15], "1");
    // Channel 16 is never set on this fresh slot and is expected to be written as 0.
    EXPECT_EQ(point[1 + 16], "0");
    EXPECT_EQ(point[1 + 31], "127");
    EXPECT_EQ(point[1 + 34], "-0.001");
    EXPECT_EQ(point[1 + 36], "1700000000");

    // A comma decimal point stays inside its field: the semicolon separates.
    const auto comma = SplitFields(SplitCrLfLines(BuildCsv(store, 1, captions, ','))[1]);
    ASSERT_EQ(comma.size(), 52u);
    EXPECT_EQ(comma[1 + 0], "4,123");
    EXPECT_EQ(comma[1 + 34], "-0,001");
}

// NumberText serves as the oracle for every field. Each odd value sits at index 3 * i among values
// of 7.5, so a value that spilled into the next field would shift all later fields.
TEST_F(CsvExport, ValuesOutsideTheDecoderRangeGetTheGeneralTextInTheirOwnField) {
    // Between values written directly, values whose text is longer or rounded to 15 digits.
    const double odd[] = {1e20,
                          -1e100,
                          0.1 + 0.2,
                          1.0 / 3,
                          123456789012.5,
                          1e11,
                          -0.0,
                          1e-7,
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::infinity()};
    BeaconRecord& beacon = *store.slot(1);
    beacon.Value.fill(7.5);
    for (std::size_t i = 0; i < std::size(odd); ++i) beacon.Value[3 * i] = odd[i];
    const auto fields = SplitFields(SplitCrLfLines(BuildCsv(store, 1, captions, ','))[1]);
    ASSERT_EQ(fields.size(), 52u);
    for (std::size_t k = 0; k < beacon.Value.size(); ++k) {
        EXPECT_EQ(fields[1 + k], NumberText(beacon.Value[k], ',')) << k;
    }
    // 1e20 is written out in full, 0.1 + 0.2 at index 6 rounds to "0,3", and the untouched 7.5 at
    // index 1 uses the comma.
    EXPECT_EQ(fields[1 + 0], "100000000000000000000");
    EXPECT_EQ(fields[1 + 6], "0,3");
    EXPECT_EQ(fields[1 + 1], "7,5");
}

TEST_F(CsvExport, StreamedFileEqualsTheBuiltText) {
    Store(50);
    TempDir dir;
    const std::string path = dir.file("pass1_beacon.csv");
    AtomicFileWriter file(path);
    // CsvWriter streams rows into the AtomicFileWriter. The comparison below runs only after
    // commit succeeds.
    CsvWriter writer(file, captions, ',');
    for (int n = 1; n <= 50; ++n) writer.append(*store.slot(n));
    // rows() counts the appended beacons; the header is not counted.
    EXPECT_EQ(writer.rows(), 50);
    ASSERT_TRUE(file.commit().ok);
    EXPECT_EQ(ReadFileBytes(path), BuildCsv(store, 50, captions, ','));
}

// --- TLM ---

class TlmExport : public ::testing::Test {
  protected:
    TlmExport() {
        // Every value is k * 11, so each is distinct. Channel 50 therefore reads "550" in the last
        // line.
        for (int k = 0; k < kChannelCount; ++k) values[k] = std::to_string(k * 11);
        values[15] = "True";
        // Channels 36 and 47 are given empty unit texts.
        units[36].clear();  // no unit label: the window passes empty texts
        units[47].clear();
    }
    std::vector<std::string> Lines() { return SplitCrLfLines(BuildTlm(captions, values, units)); }

    const ChannelTexts captions = ChannelCaptions();
    ChannelTexts values;
    ChannelTexts units = ChannelUnits();
};

TEST_F(TlmExport, BannerRuleEmptyLinePairsAndChannelFifty) {
    const auto lines = Lines();
    // The 29 lines are the banner, the rule, an empty line, 25 pair lines for channels 0 to 49,
    // and one line for channel 50.
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[0].size(), 55u);
    EXPECT_EQ(lines[0].rfind("Plovantis Telemetry Decoder   ", 0), 0u);
    EXPECT_EQ(lines[1], std::string(55, '='));
    EXPECT_EQ(lines[2], "");
    for (int pair = 0; pair < 25; ++pair) {
        const int i = 2 * pair;
        const std::string& line = lines[3 + pair];
        // Each half is caption (20) + value (10) + unit (8) = 38 columns. A " |  " separator at
        // column 38 joins two halves into 80 columns.
        ASSERT_EQ(line.size(), 80u) << "pair " << i;
        EXPECT_EQ(line.substr(0, 20), PadRight(captions[i], 20));
        EXPECT_EQ(line.substr(20, 10), PadRight(values[i], 10));
        EXPECT_EQ(line.substr(30, 8), PadRight(units[i], 8));
        EXPECT_EQ(line.substr(38, 4), " |  ");
        EXPECT_EQ(line.substr(42, 20), PadRight(captions[i + 1], 20));
        EXPECT_EQ(line.substr(62, 10), PadRight(values[i + 1], 10));
        EXPECT_EQ(line.substr(72, 8), PadRight(units[i + 1], 8));
    }
    EXPECT_EQ(lines[3].substr(0, 20), "Solar 1 Volt" + std::string(8, ' '));
    EXPECT_EQ(lines[3].substr(30, 8), "V" + std::string(7, ' '));
    // Pair (14, 15): a flag stands as the grid shows it.
    EXPECT_EQ(lines[3 + 7].substr(42, 30), PadRight("Crit Batt Volt", 20) + "True      ");
    // Channel 50 no longer falls off the end: the left half of a last line.
    EXPECT_EQ(lines[28],
              "UHF Voltage         "
              "550       "
              "V       ");
}

TEST_F(TlmExport, DegreeSignIsOneByteAndUnlabelledChannelsGetBlanks) {
    const auto lines = Lines();
    // Pair (10, 11): "°C" of channel 11 is the Latin-1 byte 0xB0 and "C".
    EXPECT_EQ(lines[3 + 5].substr(72, 8),
              "\xB0"
              "C      ");
    EXPECT_EQ(lines[3 + 5].size(), 80u);
    // Pair (36, 37) and (46, 47): the channels without a unit label.
    EXPECT_EQ(lines[3 + 18].substr(30, 8), std::string(8, ' '));
    EXPECT_EQ(lines[3 + 23].substr(72, 8), std::string(8, ' '));
}

TEST_F(TlmExport, LongDateTimeWidensOnlyItsLine) {
    values[36] = "14.11.2023 22:13:20";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 29u);
    const std::string& line = lines[3 + 18];
    EXPECT_EQ(line.substr(0, 20), PadRight("last TLM Time", 20));
    EXPECT_EQ(line.substr(20, 19 + 8), "14.11.2023 22:13:20" + std::string(8, ' '));
    EXPECT_EQ(line.substr(47, 4), " |  ");
    EXPECT_EQ(line.size(), 80u + 9);
    // The lines above and below keep their 80 columns, so the widening stays on its own line.
    EXPECT_EQ(lines[3 + 17].size(), 80u);
    EXPECT_EQ(lines[3 + 19].size(), 80u);
}

// Any number of channels: each appears exactly once, two to a line, an odd last one alone on
// the left half (a table with one more channel must not repeat or lose one).
TEST(TlmChannelCounts, EveryChannelOnceTwoToALine) {
    // Count 0 should give only the three head lines, and 51 an odd last channel. The neighbouring
    // counts 1, 2 and 52 pin down where the pairing changes.
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{51}, std::size_t{52}}) {
        SCOPED_TRACE(count);
        std::vector<std::string> captions, values, units;
        for (std::size_t k = 0; k < count; ++k) {
            captions.push_back("caption " + std::to_string(k));
            values.push_back(std::to_string(k));
            units.push_back("u" + std::to_string(k));
        }
        const auto lines = SplitCrLfLines(BuildTlm(captions, values, units));
        // Lines = 3 + ceil(count / 2). For count 51 that is 3 + 26 = 29.
        ASSERT_EQ(lines.size(), 3 + (count + 1) / 2);
        for (std::size_t k = 0; k < count; ++k) {
            const std::string& line = lines[3 + k / 2];
            // Even channels start the line at column 0. Odd channels start at 42, after the left
            // half and the separator.
            const std::size_t at = k % 2 == 0 ? 0 : 42;
            EXPECT_EQ(line.substr(at, 38),
                      PadRight(captions[k], 20) + PadRight(values[k], 10) + PadRight(units[k], 8))
                << "channel " << k;
            if (k % 2 == 0 && k + 1 == count) {
                // An odd last channel ends its line at 38 columns, with no separator or right half
                // after it.
                EXPECT_EQ(line.size(), 38u) << "odd last channel";
            }
        }
    }
}
