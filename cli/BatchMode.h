#pragma once
// plovantis-decode FILE... (and --all): the window's load of captures and SatNOGS exports, then
// the file "Write CSV File" writes (or its JSON Lines); with --all every beacon streamed, without
// the store. Declares its options and the output options the other modes share.

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "input/LoadCaptures.h"
#include "output/BeaconLines.h"

namespace plovantis::cli {

// -o, --decimal-point and --json: how the beacons are written, in every mode that writes them.
struct OutputOptions {
    std::optional<std::string> output;  // "-": standard output
    char decimalPoint = '.';
    BeaconFormat format = BeaconFormat::Csv;
};

struct BatchOptions {
    bool all = false;
    std::optional<CaptureFormat> format;  // by each file's name when not given
    std::vector<std::string> files;
};

void DeclareOutputOptions(CommandLine& line, OutputOptions& options);
void DeclareBatchOptions(CommandLine& line, BatchOptions& options);

class ArchiveTap;

// The load and its output; archive is null without --archive. May end the program by the
// signal that stopped it.
int RunBatch(const BatchOptions& batch, const OutputOptions& output, ArchiveTap* archive);

}  // namespace plovantis::cli
