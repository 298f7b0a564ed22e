#pragma once
// plovantis-decode's archive commands: --import (with --queue-upload), --export, --passes,
// --backup, --forget. In:  an open archive and the command's arguments. Out: the lines on standard
// output and
//      standard error that --help describes, and the exit status (0, or 1 when something could
//      not be read or written).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveImport.h"
#include "input/LoadCaptures.h"
#include "output/BeaconLines.h"

namespace plovantis::cli {

// What a run names besides the archive.
struct RunFiles {
    std::optional<std::string> output;        // -o as given ("-": standard output)
    std::optional<std::string> capture;       // a live reception's capture
    bool rotateDaily = false;                 // the capture and its CSV are daily files
    std::vector<std::string> inputs;          // the captures and exports read (a load, --import)
    std::optional<std::string> copy;          // --backup's copy
    BeaconFormat format = BeaconFormat::Csv;  // of the output written without -o
};

// The archive (or its -wal, -shm) named as any other file of the run, by any path: the CSV or
// JSON Lines output (as given or by default), the capture, a file read, the copy. Then a message
// and the exit status 2, before anything is opened; nothing when the run may go on.
std::optional<int> RefuseArchiveAsOtherFile(const std::optional<std::string>& archive,
                                            const RunFiles& files);

// Each file into the archive, in the order given, in its format (by name, or `format`);
// one line per file on stdout.
int ImportFiles(Archive& archive, const std::vector<std::string>& files,
                std::optional<CaptureFormat> format, const ImportSettings& settings);

// The archived beacons in [from, to] as the CSV of --all (or its JSON Lines) into output ("-":
// standard output).
int ExportBeacons(Archive& archive, std::optional<std::int64_t> from,
                  std::optional<std::int64_t> to, const std::string& output, char decimalPoint,
                  BeaconFormat format = BeaconFormat::Csv);

int ListPasses(Archive& archive);
int BackupArchive(Archive& archive, const std::string& copy);
int ForgetSource(Archive& archive, const std::string& source);

// "<path>: N beacons, M new[, E extended beacons][, K without a time][, Q queued for upload]"
std::string ImportLine(const std::string& path, const ImportCounts& counts, bool queueing);

}  // namespace plovantis::cli
