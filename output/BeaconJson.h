#pragma once
// The one JSON Lines form of a decoded beacon, for scripts and log shippers that would otherwise
// parse the CSV. Every writer of JSON Lines (batch, --all, --export, live reception) goes through
// this formatter, so the lines agree with the CSV of the same run.
// In:  a beacon as the store holds it (its time text and its 51 values).
// Out: one object per beacon, UTF-8, "\n" after it: "time" as ISO 8601 UTC (null when the time
//      text is no real date and time), then every named channel under its CSV column name, in
//      table order: flags as true/false, numbers with the values the C-locale CSV writes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decoding/Module1.h"
#include "output/AtomicFile.h"

namespace plovantis {

inline constexpr std::string_view kJsonSuffix = "_beacon.jsonl";

// The capture's export stem followed by "_beacon.jsonl" (beside the CSV's name).
std::string JsonExportPath(std::string_view currentFile);

// "2026-11-02 03:04:05" as "2026-11-02T03:04:05Z"; none when the text is no real date and time.
std::optional<std::string> IsoUtcTime(std::string_view timeText);

// Keeps one object of the right shape and refills its values for each beacon, so a long stream
// does not rebuild 50 keys per line.
class BeaconJsonFormatter {
  public:
    BeaconJsonFormatter();
    ~BeaconJsonFormatter();
    BeaconJsonFormatter(const BeaconJsonFormatter&) = delete;
    BeaconJsonFormatter& operator=(const BeaconJsonFormatter&) = delete;

    // Appends the beacon's object and "\n" to out.
    void append(std::string& out, const BeaconRecord& beacon);

  private:
    struct Shape;
    std::unique_ptr<Shape> shape_;
};

// One beacon's line, "\n" included.
std::string BeaconJsonLine(const BeaconRecord& beacon);

// Beacons 1 to count of the store, one line each (no header: JSON Lines has none).
std::string BuildJsonLines(const BeaconStore& store, std::int32_t count);

// Streams JSON Lines into a file, as CsvWriter streams the CSV.
class JsonLinesWriter {
  public:
    explicit JsonLinesWriter(AtomicFileWriter& file);
    void append(const BeaconRecord& beacon);
    std::int64_t rows() const { return rows_; }

  private:
    AtomicFileWriter& file_;
    BeaconJsonFormatter formatter_;
    std::string line_;
    std::int64_t rows_ = 0;
};

}  // namespace plovantis
