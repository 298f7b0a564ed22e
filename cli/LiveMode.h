#pragma once
// Live reception on the command line: one option per kind of link (made from LinkKinds()),
// --capture, --idle-timeout and --rotate; the run hands them to cli/LiveReception.

#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "input/links/Link.h"

namespace plovantis::cli {

struct OutputOptions;
class ArchiveTap;

struct LiveModeOptions {
    std::optional<LinkSettings> link;  // one of the links' options
    std::string linkOption;            // which one, for messages
    std::optional<std::string> capture;
    std::int64_t idleTimeout = 0;
    bool rotateDaily = false;
};

// "--kiss-tcp", "--kiss-serial", "--agw": the kinds' options in the kinds' order.
std::vector<std::string> LinkOptionNames();

void DeclareLiveOptions(CommandLine& line, LiveModeOptions& options);
void DeclareLiveRules(CommandLine& line, LiveModeOptions& options);

// Receives until a signal; archive is null without --archive.
int RunLive(const LiveModeOptions& live, const OutputOptions& output, ArchiveTap* archive);

}  // namespace plovantis::cli
