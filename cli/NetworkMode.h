#pragma once
// The satellite network's database on the command line: --upload beside a live reception,
// --queue-upload with --import, the commands --send-queue and --fetch-satnogs, and the settings
// options over conf.ini's keys.

#include <optional>
#include <vector>

#include "ArchiveMode.h"
#include "CommandLine.h"
#include "SatnogsCommands.h"
#include "network/SatnogsSettings.h"

namespace plovantis::cli {

struct NetworkOptions {
    bool upload = false;       // --upload: live frames queued and sent
    bool queueUpload = false;  // --import --queue-upload
    bool dryRun = false;
    bool retryHeld = false;  // --retry-held
    std::optional<double> uploadTimeout;
    // --latitude, --longitude, --norad, --satnogs-url over conf.ini's keys.
    std::vector<SettingOption> settings;
};

void DeclareNetworkOptions(CommandLine& line, NetworkOptions& options, ArchiveModeOptions& archive);
void DeclareNetworkRules(CommandLine& line);

// conf.ini's settings with --station and the settings options over them.
SatnogsSettings NetworkSettings(const ArchiveModeOptions& archive, const NetworkOptions& network);

int RunSendQueue(Archive& archive, const ArchiveModeOptions& options,
                 const NetworkOptions& network);
int RunFetch(Archive& archive, const ArchiveModeOptions& options, const NetworkOptions& network);

}  // namespace plovantis::cli
