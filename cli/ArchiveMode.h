#pragma once
// The archive on the command line: --archive and --station, the archive's own commands
// (--import, --export, --passes, --backup, --forget) with --from and --to, and the tap that puts
// what a load or a live reception reads into the archive as well.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.h"
#include "archive/Archive.h"
#include "archive/ArchiveImport.h"
#include "input/FrameTap.h"
#include "input/Reception.h"

namespace plovantis::cli {

struct OutputOptions;
struct BatchOptions;
struct NetworkOptions;
class LiveUpload;
class LiveInflux;

enum class ArchiveCommand {
    None,
    Import,
    Export,
    Passes,
    Backup,
    Forget,
    SendQueue,
    Fetch,
    SendInflux
};

struct ArchiveModeOptions {
    std::optional<std::string> archive;
    std::optional<std::string> station;
    ArchiveCommand command = ArchiveCommand::None;
    std::string commandValue;  // --backup's copy, --forget's source
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
};

// The names of the options that choose a command (the network's included), for rules.
inline constexpr std::string_view kCommandGroup = "command";

void DeclareArchiveOptions(CommandLine& line, ArchiveModeOptions& options);
void DeclareArchiveRules(CommandLine& line, ArchiveModeOptions& options);

// STATION and SATELLITE_CALL of conf.ini, found as the window finds it; --station wins.
ImportSettings ArchiveSettings(const ArchiveModeOptions& options);

// nullptr after a complaint on stderr.
std::unique_ptr<Archive> OpenArchiveOf(const ArchiveModeOptions& options, bool readOnly);

// The archive's commands and the network's; nullopt for a run that is a load or a reception.
std::optional<int> RunArchiveCommand(const ArchiveModeOptions& archive, const OutputOptions& output,
                                     const BatchOptions& batch, const NetworkOptions& network);

// With --archive, a load or a reception also goes into the archive (and, with --upload, into
// the upload queue and out to the network's database).
class ArchiveTap {
  public:
    // nullptr after a complaint when the archive cannot be opened.
    static std::unique_ptr<ArchiveTap> Open(const ArchiveModeOptions& options, bool live,
                                            const NetworkOptions& network);
    ~ArchiveTap();
    ArchiveTap(const ArchiveTap&) = delete;
    ArchiveTap& operator=(const ArchiveTap&) = delete;

    FrameTap* tap();
    // The run's result with the archive's failure said and counted as a file not written.
    int outcome(int result);
    // What was read is kept (after a signal).
    void finish();
    // The sender ends; what is not sent stays queued. The InfluxDB writer makes its last pass.
    void stopUpload();
    // With --influx: the reception's sink that writes to InfluxDB; else nullptr.
    BeaconSink* influx();

  private:
    ArchiveTap() = default;
    std::string path_;
    std::unique_ptr<Archive> archive_;
    std::optional<ArchiveImport> import_;
    std::unique_ptr<LiveUpload> upload_;
    std::unique_ptr<LiveInflux> influx_;
};

}  // namespace plovantis::cli
