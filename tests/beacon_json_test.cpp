/*
 * Checks the JSON Lines beacon export against the CSV export of the same store, then checks the
 * time conversion and the export file name on their own. The fixture fills a BeaconStore with 40
 * random beacons, whose times cycle through good, empty, impossible and non-time texts, and then
 * four rows of extreme values. Both builders read slots 1 to count. Each JSON line is parsed and
 * compared member by member with its CSV row: the key order, the time, flags as booleans, and
 * numbers whose integer form follows the CSV text. The streaming writer must then produce the same
 * bytes as the whole build.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "decoding/Channels.h"
#include "output/BeaconJson.h"
#include "output/Exports.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using Json = nlohmann::ordered_json;

namespace {

// Returns only the fields that are followed by a ';', so text after the last ';' is dropped: "a;b"
// gives {"a"}, and "a;b;" gives {"a","b"}.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1) {
        fields.push_back(line.substr(start, end - start));
    }
    return fields;
}

// Unlike SplitFields, a remainder after the last '\n' is reported as a failure, because JSON Lines
// text must end with a line end. "a\nb" gives {"a"} and a failed expectation.
std::vector<std::string> SplitLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

// Random beacons plus rows at the edges of what a field holds, with times good and bad.
class BeaconJsonAgainstCsv : public ::testing::Test {
  protected:
    // A fixed seed gives the same random values on every run. Slots are numbered from 1, and
    // times[n % 5] starts at the empty time for n = 1.
    void SetUp() override {
        std::mt19937 rng(11);
        const char* times[] = {"2026-11-02 03:04:05", "", "2026-02-30 12:00:00",
                               "2024-02-29 23:59:59", "no time at all"};
        int n = 1;
        for (; n <= 40; ++n) {
            BeaconRecord& beacon = *store.slot(n);
            beacon.Time = times[n % 5];
            beacon.Value = test::RandomChannelValues(rng);
        }
        // Extremes: most negative and largest raw values, a thousandth, and zero everywhere.
        test::ChannelValues low{}, high{};
        for (int k = 0; k < kChannelCount; ++k) {
            const FieldKindFacts& facts = FactsOf(kChannels[k].field);
            low[k] = static_cast<double>(facts.rawMin) / kChannels[k].divisor;
            // The raw extremes are scaled by the channel's divisor, so a channel with divisor 1000
            // gets its extremes in thousandths.
            high[k] = static_cast<double>(facts.readableMax) / kChannels[k].divisor;
        }
        test::ChannelValues thousandth{};
        // In the table, channels 0 and 34 are scaled by 1000, so plus and minus 0.001 are the
        // smallest nonzero values they carry.
        thousandth[0] = 0.001;
        thousandth[34] = -0.001;
        // These four rows go into slots 41 to 44, all with the same valid time.
        for (const auto& values : {low, high, thousandth, test::ChannelValues{}}) {
            store.slot(n)->Value = values;
            store.slot(n)->Time = "1970-01-01 00:00:00";
            ++n;
        }
        // After the loops, n is one past the last filled slot, so count is 44.
        count = n - 1;
    }

    BeaconStore store;
    std::int32_t count = 0;
};

}  // namespace

TEST_F(BeaconJsonAgainstCsv, SameBeaconsOrderAndValuesAsTheCsv) {
    // The '.' decimal point lets strtod read the CSV numbers back below.
    const auto csvLines = test::SplitCrLfLines(BuildCsv(store, count, ChannelCaptions(), '.'));
    const std::string jsonText = BuildJsonLines(store, count);
    // JSON Lines end each line with a bare "\n", unlike the CSV's CR LF.
    ASSERT_EQ(jsonText.find('\r'), std::string::npos);
    const auto jsonLines = SplitLfLines(jsonText);
    // The CSV has one header line more than there are JSON objects.
    ASSERT_EQ(jsonLines.size() + 1, csvLines.size());

    const auto header = SplitFields(csvLines[0]);
    for (std::size_t row = 0; row < jsonLines.size(); ++row) {
        SCOPED_TRACE("beacon " + std::to_string(row + 1));
        const Json object = Json::parse(jsonLines[row]);
        const auto fields = SplitFields(csvLines[row + 1]);
        ASSERT_EQ(fields.size(), header.size());

        // The members: "time" first, then the CSV's columns in order, the reserved ones left out.
        std::vector<std::string> expectedKeys{"time"};
        // Column 0 is the CSV's time column, which appears as "time" in the JSON, so the channel
        // columns start at 1.
        for (std::size_t c = 1; c < header.size(); ++c) {
            if (header[c] != "reserved") expectedKeys.push_back(header[c]);
        }
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) keys.push_back(key);
        ASSERT_EQ(keys, expectedKeys);

        // The JSON time must be exactly what IsoUtcTime makes of the CSV's time text, and null
        // when it makes nothing of it.
        const std::optional<std::string> iso = IsoUtcTime(fields[0]);
        if (iso) {
            EXPECT_EQ(object["time"], *iso);
        } else {
            EXPECT_TRUE(object["time"].is_null()) << fields[0];
        }
        for (int k = 0; k < kChannelCount; ++k) {
            // CSV column k + 1 holds channel k, because column 0 holds the time.
            const std::string& column = header[static_cast<std::size_t>(k) + 1];
            if (column == "reserved") continue;
            const std::string& text = fields[static_cast<std::size_t>(k) + 1];
            const Json& value = object[column];
            if (kChannels[k].display == DisplayKind::Flag) {
                ASSERT_TRUE(value.is_boolean()) << column;
                // A flag is true for any CSV text other than "0".
                EXPECT_EQ(value.get<bool>(), text != "0") << column << " " << text;
            } else {
                ASSERT_TRUE(value.is_number()) << column;
                // The comparison is exact: the JSON number and the CSV text must give the very
                // same double.
                EXPECT_EQ(value.get<double>(), std::strtod(text.c_str(), nullptr))
                    << column << " " << text;
                // A whole number in the CSV is an integer here too, not 12.0.
                EXPECT_EQ(value.is_number_integer(), text.find('.') == std::string::npos)
                    << column << " " << text << " " << value.dump();
            }
        }
    }
}

TEST_F(BeaconJsonAgainstCsv, WriterStreamsTheSameLinesAsTheWholeBuild) {
    test::TempDir dir;
    const std::string path = dir.file("pass_beacon.jsonl");
    {
        AtomicFileWriter file(path);
        JsonLinesWriter writer(file);
        for (std::int32_t n = 1; n <= count; ++n) writer.append(*store.slot(n));
        EXPECT_EQ(writer.rows(), count);
        ASSERT_TRUE(file.commit().ok);
    }
    EXPECT_EQ(test::ReadFileBytes(path), BuildJsonLines(store, count));
    // One beacon's line equals the third line of a three-beacon build plus its line end, so a line
    // depends only on its own beacon.
    EXPECT_EQ(BeaconJsonLine(*store.slot(3)), SplitLfLines(BuildJsonLines(store, 3))[2] + "\n");
}

// Only a time written exactly as date, space, time, naming a real day and a real time, becomes the
// ISO UTC form with 'T' and 'Z'. A missing seconds field, a non-leap 29 February, month 13, hour
// 24, minute 60, another separator, an existing 'T', or non-digit bytes all give null.
TEST(BeaconJsonTime, IsoUtcOnlyForARealDateAndTime) {
    struct Case {
        const char* text;
        const char* iso;  // nullptr: null
    };
    const Case cases[] = {
        {"2026-11-02 03:04:05", "2026-11-02T03:04:05Z"},
        {"2024-02-29 23:59:59", "2024-02-29T23:59:59Z"},
        {"0001-01-01 00:00:00", "0001-01-01T00:00:00Z"},
        {"", nullptr},
        {"2026-11-02 03:04", nullptr},
        {"2025-02-29 00:00:00", nullptr},
        {"2026-13-01 00:00:00", nullptr},
        {"2026-11-02 24:00:00", nullptr},
        {"2026-11-02 03:60:00", nullptr},
        {"2026/11/02 03:04:05", nullptr},
        {"2026-11-02T03:04:05", nullptr},
        {"\xB0\xB0\xB0\xB0-11-02 03:04:05", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A default beacon with only its time set is enough, because only the "time" member is
        // read.
        BeaconRecord beacon;
        beacon.Time = c.text;
        const Json object = Json::parse(BeaconJsonLine(beacon));
        if (c.iso == nullptr) {
            EXPECT_TRUE(object["time"].is_null());
        } else {
            EXPECT_EQ(object["time"], c.iso);
        }
    }
}

// The JSON path keeps the folder, including dots in folder names, cuts the file name at its first
// '.', and appends "_beacon.jsonl". The cases cover a bare name, a POSIX path, and a backslash
// path without an extension.
TEST(BeaconJsonNames, JsonNameSitsBesideTheCsvName) {
    struct Case {
        const char* currentFile;
        const char* json;
    };
    const Case cases[] = {
        {"pass1.kss", "pass1_beacon.jsonl"},
        {"/home/op/sat.data/pass1.part2.kss", "/home/op/sat.data/pass1_beacon.jsonl"},
        {R"(D:\sat.data\pass1)", R"(D:\sat.data\pass1_beacon.jsonl)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonExportPath(c.currentFile), c.json);
        // The stem of both export paths must be equal, so the two exports of one file share a base
        // name.
        EXPECT_EQ(ExportStem(JsonExportPath(c.currentFile)),
                  ExportStem(CsvExportPath(c.currentFile)));
    }
}
