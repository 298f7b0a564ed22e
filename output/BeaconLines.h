#pragma once
// The beacons of a run as the file the operator asked for: the CSV (the window's "Write CSV
// File" format) or, with --json, JSON Lines (output/BeaconJson.h). The command line's batch,
// --all and --export write through this, so the choice is made once per run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/Module1.h"
#include "output/AtomicFile.h"
#include "output/BeaconJson.h"
#include "output/Exports.h"

namespace plovantis {

enum class BeaconFormat { Csv, JsonLines };

// "CSV" or "JSON Lines", for messages.
std::string_view BeaconFormatName(BeaconFormat format);

// The export name beside the capture: "_beacon.csv" or "_beacon.jsonl".
std::string BeaconExportPath(std::string_view currentFile, BeaconFormat format);

// The whole file of beacons 1 to count: the CSV with its header, or one JSON line each.
std::string BuildBeaconLines(const BeaconStore& store, std::int32_t count, BeaconFormat format,
                             char decimalPoint);

// Streams beacons into the file in either format; the CSV's header is written at construction.
class BeaconLinesWriter {
  public:
    BeaconLinesWriter(AtomicFileWriter& file, BeaconFormat format, char decimalPoint);
    void append(const BeaconRecord& beacon);
    std::int64_t rows() const { return csv_ ? csv_->rows() : json_->rows(); }

  private:
    std::optional<CsvWriter> csv_;
    std::optional<JsonLinesWriter> json_;
};

}  // namespace plovantis
