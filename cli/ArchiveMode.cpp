/*
 * Sets up the archive's part of the command line, runs the archive's commands, and builds the tap
 * that also feeds a load or a live reception into the archive. DeclareArchiveOptions and
 * DeclareArchiveRules register callbacks and checks that fill an ArchiveModeOptions held by
 * reference, so that struct must outlive the parse. RunArchiveCommand then opens the archive,
 * read-only for export, passes and backup, and dispatches on the chosen command. ArchiveTap::Open
 * opens the archive for writing and puts an ArchiveImport over it, with an upload sender and an
 * InfluxDB writer beside it when the network options ask for them; outcome or finish then closes
 * the import.
 */
#include "ArchiveMode.h"

#include "ArchiveCommands.h"
#include "BatchMode.h"
#include "InfluxMode.h"
#include "LiveMode.h"
#include "LiveReception.h"
#include "ModeCommon.h"
#include "NetworkMode.h"
#include "SatnogsCommands.h"
#include "StopSignals.h"
#include "input/ConfIni.h"
#include "input/LiveCapture.h"
#include "output/BeaconLines.h"
#include "platform/ProgramPlaces.h"

namespace plovantis::cli {

namespace {

constexpr std::string_view kSynopsis =
    R"(       plovantis-decode --archive FILE [--station NAME] --import [--queue-upload] [--format F]
                        FILE...
       plovantis-decode --archive FILE --export [--from TIME] [--to TIME] [-o OUT.csv]
       plovantis-decode --archive FILE --passes | --backup COPY | --forget SOURCE
)";

constexpr std::string_view kHeading = "The archive:";

// The help section's body, shown under kHeading after kSynopsis's usage lines.
constexpr std::string_view kText =
    R"(The archive (--archive FILE): one SQLite file that keeps every frame of the satellite (beacons
and extended beacons) once, with every reception of it: the station that heard it, the UTC time
to the second, and the source (the capture's or export's absolute path, or the live link:
"kiss-tcp HOST:PORT", "kiss-serial DEVICE", "agw HOST:PORT"). With a load (FILE..., --all) or
a live reception everything the run reads also goes into it, and the CSV output is as before.
Our station is conf.ini's STATION or --station (default "local"); a SatNOGS line's last field
names the station that heard it. With conf.ini's SATELLITE_CALL set, only frames whose source
call sign starts with it are kept. conf.ini is looked for beside the program, then in the
user's configuration folder, as the window does. The archive must be on a local disk; a newer
archive is refused and left as it is.
  --import prints one line per file, "PATH: N beacons, M new", then ", E extended beacons"
    when it held any and ", K without a time" when K > 0; no CSV is written.
  --export writes every archived beacon whose reception time (its earliest) lies between
    --from and --to (both inclusive, UTC, "YYYY-MM-DD HH:MM:SS"), in time order, as the CSV
    that --all writes (with --json, its JSON Lines); without --from, the beacons without a
    time come first. Default output: the archive's name up to its first "." and
    "_beacon.csv" ("_beacon.jsonl" with --json). Standard error gets "N beacons".
  --passes prints one line per pass of each station (its receptions less than 20 minutes
    apart), oldest first: "START, END, BEACONS, STATION".
  --backup writes a consistent copy while others write; --forget removes every reception
    from SOURCE and the frames left with none, and says how many.
)";

// Checks the length first, so any text not exactly kTimeTextLength characters long is refused
// without being parsed. target changes only on success: a refused --from leaves options.from as it
// was. The returned text is the option's error message, and nullopt means accepted.
std::optional<std::string> TakeTime(std::string_view name, const std::string& text,
                                    std::optional<std::int64_t>& target) {
    const std::optional<std::int64_t> time =
        text.size() == kTimeTextLength ? UtcSecondsOfText(text) : std::nullopt;
    if (!time) {
        return std::string(name) + " takes a UTC date and time \"YYYY-MM-DD HH:MM:SS\", not \"" +
               text + "\"";
    }
    target = time;
    return std::nullopt;
}

// The archive's commands that read no files: all but --import.
const std::vector<std::string> kFilelessCommands = {
    "--export",     "--passes",        "--backup",     "--forget",
    "--send-queue", "--fetch-satnogs", "--send-influx"};

}  // namespace

// Each callback writes into options, captured by reference. A command flag sets options.command,
// and the oneOf group at the end refuses a second command, so no command silently overwrites
// another.
void DeclareArchiveOptions(CommandLine& line, ArchiveModeOptions& options) {
    line.section(std::string(kSynopsis), std::string(kHeading), std::string(kText));
    line.nonEmpty("--archive", "FILE",
                  "Also keep what is read in the archive FILE (created when missing).",
                  [&options](const std::string& path) { options.archive = path; });
    line.nonEmpty("--station", "NAME",
                  "Our station's name in the archive and in uploads (conf.ini's STATION).",
                  [&options](const std::string& name) { options.station = name; });
    // Builds one callback per command, with the chosen value captured by copy, so each flag sets
    // its own command.
    const auto command = [&options](ArchiveCommand chosen) {
        return [&options, chosen] { options.command = chosen; };
    };
    line.flag("--import", "Read FILE... into the archive only.", command(ArchiveCommand::Import));
    line.flag("--export",
              "Write the archive's beacons as CSV (with --from, --to, -o; JSON Lines\n"
              "with --json).",
              command(ArchiveCommand::Export));
    line.value(
        "--from", "TIME",
        "The first reception time --export writes (or --fetch-satnogs takes),\n"
        "\"YYYY-MM-DD HH:MM:SS\".",
        [&options](const std::string& text) { return TakeTime("--from", text, options.from); });
    line.value("--to", "TIME",
               "The last reception time --export writes (or --fetch-satnogs takes).",
               [&options](const std::string& text) { return TakeTime("--to", text, options.to); });
    line.flag("--passes", "List the passes in the archive.", command(ArchiveCommand::Passes));
    // --backup and --forget take a value, so their callbacks set both the command and
    // commandValue.
    line.nonEmpty("--backup", "COPY", "Write a consistent copy of the archive to COPY.",
                  [&options](const std::string& copy) {
                      options.command = ArchiveCommand::Backup;
                      options.commandValue = copy;
                  });
    line.nonEmpty("--forget", "SOURCE",
                  "Remove the receptions from SOURCE (a path or a link's name).",
                  [&options](const std::string& source) {
                      options.command = ArchiveCommand::Forget;
                      options.commandValue = source;
                  });
    // The message puts the later option first: "--export --passes" gives "--passes and --export
    // cannot be given together".
    line.oneOf(
        std::string(kCommandGroup), {"--import", "--export", "--passes", "--backup", "--forget"},
        [](std::string_view first, std::string_view later) {
            return std::string(later) + " and " + std::string(first) + " cannot be given together";
        });
}

void DeclareArchiveRules(CommandLine& line, ArchiveModeOptions& options) {
    // The copy gets --import in front, so every archive command, the network's included, needs
    // --archive.
    std::vector<std::string> commands = kFilelessCommands;
    commands.insert(commands.begin(), "--import");
    line.needs(commands, {"--archive"}, [](std::string_view command) {
        return std::string(command) + " needs --archive FILE";
    });
    // --from and --to are accepted only beside --export or --fetch-satnogs.
    line.needs({"--from", "--to"}, {"--export", "--fetch-satnogs"}, [](std::string_view) {
        return "--from and --to are for --export and --fetch-satnogs";
    });
    // Runs after parsing, reading options by reference. Only a pair with both times given is
    // compared; equal times pass, which selects a single second.
    line.check([&options]() -> std::optional<std::string> {
        if (options.from && options.to && *options.from > *options.to) {
            return "--from is later than --to";
        }
        return std::nullopt;
    });
    line.excludes({"--import"}, {"--all", "-o"}, [](std::string_view) {
        return "--import writes no CSV and takes no --all or -o";
    });
    // kFiles stands for the positional files, and every link option is added, so a fileless
    // command given with a capture or a live link is refused.
    std::vector<std::string> noFiles = {std::string(kFiles), "--all", "--format"};
    for (const std::string& link : LinkOptionNames()) noFiles.push_back(link);
    line.excludes(kFilelessCommands, noFiles, [](std::string_view command) {
        return std::string(command) + " reads no files and takes no --all, --format or link";
    });
    // --export is the only fileless command left out here, because it writes to -o.
    line.excludes(
        {"--passes", "--backup", "--forget", "--send-queue", "--fetch-satnogs", "--send-influx"},
        {"-o"}, [](std::string_view command) { return std::string(command) + " takes no -o"; });
}

// Precedence runs from low to high: ImportSettings' own default, then a non-empty STATION from
// conf.ini, then --station. So STATION "A" with --station "B" gives "B", and an empty STATION
// keeps the default. SATELLITE_CALL is copied as found, even when empty.
ImportSettings ArchiveSettings(const ArchiveModeOptions& options) {
    StartupSettings conf;
    ApplyConfIniFile(FindConfIni(), conf);
    ImportSettings settings;
    if (!conf.station.empty()) settings.station = conf.station;
    if (options.station) settings.station = *options.station;
    settings.satelliteCall = conf.satelliteCall;
    return settings;
}

// Dereferences options.archive, so the caller must have --archive; the rules above make every
// command need it. On failure, Archive::Open's reason goes to stderr and the result is null.
std::unique_ptr<Archive> OpenArchiveOf(const ArchiveModeOptions& options, bool readOnly) {
    std::string reason;
    plovantis::ArchiveOptions archiveOptions;
    archiveOptions.readOnly = readOnly;
    std::unique_ptr<Archive> archive = Archive::Open(*options.archive, reason, archiveOptions);
    if (!archive) Complain(reason);
    return archive;
}

std::optional<int> RunArchiveCommand(const ArchiveModeOptions& options, const OutputOptions& output,
                                     const BatchOptions& batch, const NetworkOptions& network) {
    // nullopt tells the caller to go on with a load or a reception.
    if (options.command == ArchiveCommand::None) return std::nullopt;
    // Checked before the archive is opened, so a bare --import creates no archive file.
    if (options.command == ArchiveCommand::Import && batch.files.empty()) {
        Complain("--import needs at least one file");
        return kUsage;
    }
    // Only the network commands catch stop signals here.
    if (options.command == ArchiveCommand::SendQueue || options.command == ArchiveCommand::Fetch ||
        options.command == ArchiveCommand::SendInflux) {
        // A signal ends the sending or the fetch at once; what was done is kept.
        CatchStopSignals(true);
    }
    // Import, Forget and the network commands open the archive writable.
    const bool readOnly = options.command == ArchiveCommand::Export ||
                          options.command == ArchiveCommand::Passes ||
                          options.command == ArchiveCommand::Backup;
    std::unique_ptr<Archive> archive = OpenArchiveOf(options, readOnly);
    // OpenArchiveOf has already said why.
    if (!archive) return kNotWritten;
    switch (options.command) {
        case ArchiveCommand::Import: {
            ImportSettings settings = ArchiveSettings(options);
            settings.queueUpload = network.queueUpload;
            return ImportFiles(*archive, batch.files, batch.format, settings);
        }
        case ArchiveCommand::SendQueue:
            return RunSendQueue(*archive, options, network);
        case ArchiveCommand::Fetch:
            return RunFetch(*archive, options, network);
        case ArchiveCommand::SendInflux:
            return RunSendInflux(*archive, options, network);
        case ArchiveCommand::Export:
            // value_or evaluates BeaconExportPath even when -o is given. The default name is
            // formed from the archive's path and the chosen format.
            return ExportBeacons(
                *archive, options.from, options.to,
                output.output.value_or(BeaconExportPath(*options.archive, output.format)),
                output.decimalPoint, output.format);
        case ArchiveCommand::Passes:
            return ListPasses(*archive);
        case ArchiveCommand::Backup:
            return BackupArchive(*archive, options.commandValue);
        case ArchiveCommand::Forget:
            return ForgetSource(*archive, options.commandValue);
        // Unreachable in practice, since None returned at the top; it falls to kUsage.
        case ArchiveCommand::None:
            break;
    }
    return kUsage;
}

// Builds the parts in order: archive_, then import_ referring to *archive_, then upload_ over
// *import_. Members are declared in that same order, so they are destroyed in reverse and the
// archive outlives the import. Any nullptr return destroys what was built so far.
std::unique_ptr<ArchiveTap> ArchiveTap::Open(const ArchiveModeOptions& options, bool live,
                                             const NetworkOptions& network) {
    std::unique_ptr<ArchiveTap> tap(new ArchiveTap());
    tap->path_ = *options.archive;
    tap->archive_ = OpenArchiveOf(options, false);
    if (!tap->archive_) return nullptr;
    ImportSettings settings = ArchiveSettings(options);
    // A live reception commits each frame on its own; a load uses the import's default.
    settings.transactionPerFrame = live;
    // A live reception's archive failing and recovering is said at once.
    if (live) settings.notice = SayDuringReception;
    settings.queueUpload = network.upload;
    tap->import_.emplace(*tap->archive_, settings);
    // --upload: the sender runs beside the reception from the start, and stops with it.
    if (network.upload) {
        tap->upload_ = std::make_unique<LiveUpload>(*tap->import_, *options.archive,
                                                    NetworkSettings(options, network));
    }
    // --influx: the writer runs beside the reception from the start, and stops with it.
    if (network.influx.live) {
        tap->influx_ = LiveInflux::Start(options, network);
        if (!tap->influx_) return nullptr;
    }
    return tap;
}

ArchiveTap::~ArchiveTap() = default;

BeaconSink* ArchiveTap::influx() {
    return influx_.get();
}

// When --upload made a LiveUpload over the import, frames go to it; otherwise they go straight to
// the import.
FrameTap* ArchiveTap::tap() {
    if (upload_) return upload_.get();
    return &*import_;
}

// A finish that works keeps the result. A failed one is complained about and turns success or
// no-beacon into kNotWritten, while other failures stay as they were: with finish failing,
// kNoBeacon becomes kNotWritten.
int ArchiveTap::outcome(int result) {
    if (import_->finish()) return result;
    Complain("the archive " + path_ + " " + import_->error());
    return result == kSuccess || result == kNoBeacon ? kNotWritten : result;
}

// Its success is ignored; used on the way out after a signal.
void ArchiveTap::finish() {
    import_->finish();
}

void ArchiveTap::stopUpload() {
    if (upload_) upload_->stop();
    if (influx_) influx_->stop();
}

}  // namespace plovantis::cli
