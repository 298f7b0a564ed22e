#pragma once
// The CSV and TLM exports without the window: file names from the capture's path and the bytes
// of both files, written through AtomicFileWriter (output/AtomicFile.h).
// In:  the beacon store and count (CSV), the grid's captions, value texts and unit labels (TLM).
// Out: Latin-1 text, CR LF after every line, written through AtomicFileWriter.
// The window's "Write CSV File" / "Write TLM File" and plovantis-decode both call these.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "decoding/Module1.h"
#include "output/AtomicFile.h"

namespace plovantis {

using ChannelTexts = std::array<std::string, kChannelCount>;

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kCsvSuffix = "_beacon.csv";
inline constexpr std::string_view kTlmSuffix = ".tlm";

// --- Export names ---

// The capture's path up to the first "." of its file name (after the last '/' or '\'); a name
// without a dot keeps the whole path. A dot in a folder name never cuts the path.
std::string ExportStem(std::string_view currentFile);
std::string CsvExportPath(std::string_view currentFile);
std::string TlmExportPath(std::string_view currentFile);

// The text followed by as many blanks as it lacks to reach width; never cut.
std::string PadRight(std::string_view text, std::int16_t width);

// The captions and unit texts of the channel table, as the grid shows them after start-up.
ChannelTexts ChannelCaptions();
ChannelTexts ChannelUnits();

// --- CSV ---

// "time;" and each caption followed by ";", then CR LF.
void AppendCsvHeader(std::string& out, const ChannelTexts& captions);
// The beacon's time text and its 51 stored values as number texts, each followed by ";",
// then CR LF.
void AppendCsvBeaconLine(std::string& out, const BeaconRecord& beacon, char decimalPoint);

// The whole CSV file: the header, then beacons 1 to count of the store.
std::string BuildCsv(const BeaconStore& store, std::int32_t count, const ChannelTexts& captions,
                     char decimalPoint);

// --- TLM ---

// "Plovantis Telemetry Decoder", three blanks and the attribution: 55 characters, as long as
// the rule below it.
inline constexpr std::string_view kTlmBanner =
    "Plovantis Telemetry Decoder   Plovantis ground software";
inline constexpr std::size_t kTlmRuleWidth = 55;
static_assert(kTlmBanner.size() == kTlmRuleWidth);

// Banner, rule, an empty line, then the channels two to a line, (0,1), (2,3), ...; an odd
// count leaves the last channel alone on the left half of the last line (51 channels: 25 pairs,
// then channel 50). valueTexts are the grid's texts; units are the unit labels' texts (empty for
// 36 and 47, which have no label). The count is the captions'; a missing text is empty.
std::string BuildTlm(std::span<const std::string> captions, std::span<const std::string> valueTexts,
                     std::span<const std::string> units);

// Streams a CSV export: the header at construction, then one line per appended beacon, with
// the same formatting as BuildCsv and without keeping the beacons.
class CsvWriter {
  public:
    CsvWriter(AtomicFileWriter& file, const ChannelTexts& captions, char decimalPoint);
    void append(const BeaconRecord& beacon);
    std::int64_t rows() const { return rows_; }

  private:
    AtomicFileWriter& file_;
    char decimalPoint_;
    std::string line_;  // reused, so a long stream allocates once
    std::int64_t rows_ = 0;
};

}  // namespace plovantis
