#pragma once
// The team's InfluxDB on the command line: --send-influx writes what the archive holds and the
// destination does not, --influx beside a live reception writes each beacon as it is archived,
// and the settings options over conf.ini's INFLUX_* keys.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ArchiveMode.h"
#include "CommandLine.h"
#include "SatnogsCommands.h"
#include "archive/InfluxProgress.h"
#include "input/Reception.h"

namespace plovantis::cli {

struct NetworkOptions;

struct InfluxOptions {
    bool live = false;  // --influx
    // --influx-url, --influx-db, --influx-org, --influx-bucket over conf.ini's keys.
    std::vector<SettingOption> settings;
};

void DeclareInfluxOptions(CommandLine& line, InfluxOptions& options, ArchiveModeOptions& archive);
void DeclareInfluxRules(CommandLine& line);

// --send-influx: 0 when the destination holds the archive's beacons at the end; 1 when the
// server could not be reached in time, refused the points, or the archive failed.
int RunSendInflux(Archive& archive, const ArchiveModeOptions& options,
                  const NetworkOptions& network);

// --influx: a sink of the reception that tells the live writer of each beacon; the writer runs
// beside it and catches up from the archive.
class LiveInflux final : public BeaconSink {
  public:
    // nullptr after a complaint when the settings are incomplete or the token is refused.
    static std::unique_ptr<LiveInflux> Start(const ArchiveModeOptions& options,
                                             const NetworkOptions& network);
    void beacon(const ReceivedBeacon& beacon) override;
    // The writer's last pass, then the end: what it wrote said on stdout.
    void stop();

  private:
    explicit LiveInflux(std::unique_ptr<InfluxLiveWriter> writer, std::string url)
        : writer_(std::move(writer)), url_(std::move(url)) {}
    std::unique_ptr<InfluxLiveWriter> writer_;
    std::string url_;
    bool stopped_ = false;
};

}  // namespace plovantis::cli
