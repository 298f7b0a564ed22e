#include "BatchMode.h"

#include <functional>
#include <memory>

#include "ArchiveMode.h"
#include "ModeCommon.h"
#include "StopSignals.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/BatchLoad.h"
#include "input/KissReader.h"
#include "input/NoBeaconFiles.h"
#include "input/SatnogsReader.h"
#include "platform/FileChecks.h"

namespace plovantis::cli {

namespace {

constexpr std::string_view kSynopsis =
    R"(Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] [--format F] FILE...
)";

constexpr std::string_view kText =
    R"(Decodes the telemetry beacons of KISS capture files and SatNOGS exports and writes them as a
CSV file, the same file that "Write CSV File" writes in the Plovantis Telemetry Decoder window.

A file whose name ends in ".csv" (in any case) is read as a SatNOGS export, as the window's
"Open SatNOGS CSV" reads it; any other file as a KISS capture, as "Open Kiss File" reads it.
--format says it for every file.

The files are loaded as one load, as the window loads a multiple selection: in alphabetical
order of their paths without regard to case (not in the order given), with the reception time
carried over into the following files, and into a store of 1000 beacons. A file that cannot
be read (missing, unreadable, not a regular file) adds no beacons: standard error names it with
the reason, the other files are still read, and the exit status is 1. No CSV is written beside
a file that is not a regular file (give -o instead).

A SatNOGS export holds one received frame a line, "time|hex|..."; its lines are decoded
oldest first, and a frame that was decoded before in the load (another station heard the same
transmission) is skipped as a duplicate, so the earliest reception is kept. A line that cannot
be read is skipped: standard error says how many lines of the file were skipped and names the
first one by its line number. Skipped lines do not change the exit status.

After each file two lines go to standard output, with the counts of the load so far:
  Beacons: N
  extBeacons: N
after a SatNOGS export a third, with the duplicates of that file:
  duplicates: N
and at the end "OUT has been written". If the store was full, standard error says how many
beacons were not stored.

The CSV file: a header line "time;" and the 51 channel captions, each followed by ";", then
one line per beacon: its reception time and its 51 values, each followed by ";". Every line
ends with CR LF; texts are Latin-1. The file is replaced only once it is completely written:
if writing fails, an earlier file of that name stays as it was. A symbolic link is followed
and the file it names is replaced; a device or a FIFO is written into as it is. The output is
opened before anything is decoded, so a folder or a missing folder is refused at once; with
--all the first failed write ends the run. An output that is one of the capture files (by
any path or link to it) is refused. Interrupted (Ctrl+C, SIGTERM), the program removes its
unfinished output and leaves an earlier file as it was.

With --json the same beacons, in the same order, are written as JSON Lines instead (live
reception and --export included): one object per beacon per line, UTF-8, each line ending with
LF; "time" is the reception time as ISO 8601 UTC ("2026-11-02T03:04:05Z"), or null when the
beacon has no real date and time; then the 49 named channels (the two "reserved" ones left out)
under the CSV's column names, numbers with the values the CSV has (always with a "."), the flags
as true or false. The default name ends in "_beacon.jsonl" instead of "_beacon.csv".
)";

constexpr std::string_view kStandardOutput = "-";

bool IsUsableDecimalPoint(std::string_view text) {
    if (text.size() != 1) return false;
    const auto c = static_cast<unsigned char>(text[0]);
    return c != ';' && c != '-' && !(c >= '0' && c <= '9') && c >= 0x20 && c != 0x7F;
}

// The capture that the output would overwrite, when it names one of them: compared as files,
// so another spelling of the path, a symbolic link or a hard link is found too.
std::optional<std::string> CaptureAtOutput(const std::vector<std::string>& files,
                                           const std::string& output) {
    if (output == kStandardOutput) return std::nullopt;
    for (const std::string& file : files) {
        if (IsSameFile(file, output)) return file;
    }
    return std::nullopt;
}

// A result of its own, for a run that a signal stopped before its output was committed.
constexpr int kInterrupted = -1;

// The counts and the closing line go to standard output, unless the beacons go there.
std::ostream& Progress(const std::string& output) {
    return output == kStandardOutput ? std::cerr : std::cout;
}

void PrintCounts(std::ostream& progress, std::string_view beacons, std::int32_t extendedBeacons) {
    progress << "Beacons: " << beacons << '\n' << "extBeacons: " << extendedBeacons << '\n';
}

// Where no output could be named: says so, after the files were read and reported.
int ReportNoOutput(const std::string& lastFile, BeaconFormat format) {
    Complain("no " + std::string(BeaconFormatName(format)) + " file written: " + lastFile +
             " is not a regular file, so no name can be formed beside it (name one with -o)");
    return kNotWritten;
}

int Report(const WriteOutcome& outcome, const std::string& path) {
    if (!outcome.ok) {
        Complain("cannot write " + (path == kStandardOutput ? "standard output" : path) + ": " +
                 outcome.error);
        return kNotWritten;
    }
    if (path != kStandardOutput) std::cout << path << " has been written\n";
    return kSuccess;
}

// One line on stderr per file that could not be read; true when there was any.
bool ReportUnreadable(const std::vector<UnreadableCapture>& unreadable) {
    for (const UnreadableCapture& file : unreadable) {
        Complain("cannot read " + file.path + ": " + file.reason);
    }
    return !unreadable.empty();
}

// How the load of both kinds reads its files and reports after each.
struct LoadPlan {
    std::optional<CaptureFormat> format;  // by each file's name when not given
    const BeaconStream* stream = nullptr;
    std::function<std::string()> beaconCount;  // the beacons so far, as the mode counts them
    std::function<std::int64_t()> found;       // beacons found so far, stored or not
    std::function<bool()> stopRequested;
    FrameTap* tap = nullptr;  // the archive, with --archive
};

// What a load read: whether a file could not be read, and whether any file gave a beacon.
struct LoadResult {
    bool someUnreadable = false;
    bool anyBeacon = false;
};

// Each file read in its format, its List5 lines printed after it, and for an export its skipped
// lines on stderr, for a file without beacons a warning.
LoadResult LoadFiles(Module1& m, const std::vector<std::string>& files, const LoadPlan& plan,
                     std::ostream& progress) {
    NullListener listener;
    SatnogsLoad satnogs;
    const auto isExport = [&plan](const std::string& path) {
        return plan.format ? *plan.format == CaptureFormat::Satnogs : IsSatnogsExportName(path);
    };
    LoadSteps steps;
    steps.stream = plan.stream;
    steps.tap = plan.tap;
    steps.stopRequested = plan.stopRequested;
    bool readOk = true;
    std::int64_t foundBefore = 0;
    steps.read = [&](Module1& state, const std::string& path, CoreListener& core,
                     const BeaconStream* beacons, FrameTap* tap) {
        foundBefore = plan.found();
        const ReadOutcome outcome = isExport(path) ? satnogs.read(state, path, core, beacons, tap)
                                                   : ReadKissFile(state, path, core, beacons, tap);
        readOk = outcome.ok;
        return outcome;
    };
    steps.afterRead = [&](const std::string& path) {
        PrintCounts(progress, plan.beaconCount(), m.ExtendedBeaconCount);
        if (isExport(path)) {
            progress << "duplicates: " << satnogs.fileDuplicates() << '\n';
            if (satnogs.fileUnreadable().count > 0) {
                Complain(UnreadableLinesText(satnogs.fileUnreadable()));
            }
        }
        // A file that could not be read has its own message.
        if (readOk && plan.found() == foundBefore) {
            const CaptureFormat readAs =
                isExport(path) ? CaptureFormat::Satnogs : CaptureFormat::Kiss;
            Complain("warning: " +
                     NoBeaconLine({path, SniffContent(path, readAs)}, HintAudience::CommandLine));
        }
    };
    LoadResult result;
    result.someUnreadable = ReportUnreadable(LoadCaptures(m, files, listener, steps));
    result.anyBeacon = plan.found() > 0;
    return result;
}

// 1 (a file not read, an output not written) wins over 3 (no beacon in the whole run).
int Outcome(int written, const LoadResult& load) {
    if (written != kSuccess) return written;
    if (load.someUnreadable) return kNotWritten;
    return load.anyBeacon ? kSuccess : kNoBeacon;
}

// The window's load, then its CSV export. file is the opened output, or null when none could
// be named.
int DecodeIntoStore(const BatchOptions& batch, const OutputOptions& output,
                    const std::vector<std::string>& files, AtomicFileWriter* file,
                    std::ostream& progress, FrameTap* tap) {
    Module1 m;
    StartLoad(m);
    LoadPlan plan;
    plan.format = batch.format;
    plan.beaconCount = [&m] { return m.BeaconCount.asText(); };
    plan.found = [&m] {
        return static_cast<std::int64_t>(m.BeaconCount.asNumber()) + m.DroppedBeaconCount +
               m.ExtendedBeaconCount;
    };
    plan.stopRequested = StopSignalled;
    plan.tap = tap;
    const LoadResult load = LoadFiles(m, files, plan, progress);
    if (StopSignalled()) return kInterrupted;
    if (m.DroppedBeaconCount > 0) {
        Complain(std::to_string(m.DroppedBeaconCount) +
                 " beacons were not stored: the store holds " + std::to_string(kStoreSlots) +
                 " beacons per load. Use --all to write every beacon.");
    }
    if (file == nullptr) return ReportNoOutput(files.back(), output.format);
    file->write(
        BuildBeaconLines(m.Beacons, m.BeaconCount.asNumber(), output.format, output.decimalPoint));
    return Outcome(Report(file->commit(), file->path()), load);
}

// Every beacon, straight from the decoder into the file; the first failed write ends the load.
int DecodeAll(const BatchOptions& batch, const OutputOptions& output,
              const std::vector<std::string>& files, AtomicFileWriter* file, std::ostream& progress,
              FrameTap* tap) {
    std::optional<BeaconLinesWriter> writer;
    if (file != nullptr) writer.emplace(*file, output.format, output.decimalPoint);
    Module1 m;
    StartLoad(m);
    std::int64_t beacons = 0;
    const BeaconStream stream = [&](const BeaconRecord& beacon) {
        ++beacons;
        if (writer) writer->append(beacon);
    };
    LoadPlan plan;
    plan.format = batch.format;
    plan.stream = &stream;
    plan.tap = tap;
    plan.beaconCount = [&beacons] { return std::to_string(beacons); };
    plan.found = [&] { return beacons + m.ExtendedBeaconCount; };
    plan.stopRequested = [file] { return StopSignalled() || (file != nullptr && file->failed()); };
    const LoadResult load = LoadFiles(m, files, plan, progress);
    if (StopSignalled()) return kInterrupted;
    if (file == nullptr) return ReportNoOutput(files.back(), output.format);
    return Outcome(Report(file->commit(), file->path()), load);
}

}  // namespace

void DeclareOutputOptions(CommandLine& line, OutputOptions& options) {
    line.nonEmpty("-o", "OUT.csv",
                  "Write the CSV to OUT.csv. Default: the export name of the last file\n"
                  "in load order (live, of FILE.kss), the file's path up to\n"
                  "the first \".\" of its name followed by \"_beacon.csv\"\n"
                  "(pass1.kss -> pass1_beacon.csv). \"-o -\" writes the CSV to standard\n"
                  "output (not live); the counts then go to standard error.",
                  [&options](const std::string& path) { options.output = path; });
    line.flag("--json",
              "Write JSON Lines instead of the CSV, wherever the CSV would be written\n"
              "(default name: \"_beacon.jsonl\" instead of \"_beacon.csv\").",
              [&options] { options.format = BeaconFormat::JsonLines; });
    line.value("--decimal-point", "C",
               "The decimal point of the values, one character (default \".\"). It may\n"
               "not be \";\", a digit, \"-\" or a control character. Example: --decimal-point ,",
               [&options](const std::string& point) -> std::optional<std::string> {
                   if (!IsUsableDecimalPoint(point)) {
                       return "--decimal-point takes one character other than \";\", a digit, "
                              "\"-\" or a control character, not \"" +
                              point + "\"";
                   }
                   options.decimalPoint = point[0];
                   return std::nullopt;
               });
}

void DeclareBatchOptions(CommandLine& line, BatchOptions& options) {
    line.section(std::string(kSynopsis), "", std::string(kText));
    line.flag("--all",
              "Write every beacon, without the store's limit of 1000 beacons per\n"
              "load. Beacons are written as they are decoded, so memory stays small\n"
              "for captures of any size.",
              [&options] { options.all = true; });
    line.value("--format", "F",
               "Read every file as F: \"kiss\" (a KISS capture) or \"satnogs\" (a\n"
               "SatNOGS export), whatever its name.",
               [&options](const std::string& name) -> std::optional<std::string> {
                   if (name == "kiss") {
                       options.format = CaptureFormat::Kiss;
                   } else if (name == "satnogs") {
                       options.format = CaptureFormat::Satnogs;
                   } else {
                       return "--format takes \"kiss\" or \"satnogs\", not \"" + name + "\"";
                   }
                   return std::nullopt;
               });
    line.files(options.files);
}

int RunBatch(const BatchOptions& batch, const OutputOptions& outputOptions, ArchiveTap* archive) {
    FrameTap* tap = archive != nullptr ? archive->tap() : nullptr;
    if (batch.files.empty()) {
        Complain("no capture file given (see --help)");
        return kUsage;
    }
    std::vector<std::string> files = batch.files;
    SortLoadList(files);
    // Beside a device, a FIFO or a missing file no export is written (as root, /dev/zero would
    // otherwise get a /dev/zero_beacon.csv); the files are still read and reported.
    std::optional<std::string> output = outputOptions.output;
    if (!output && IsRegularFile(files.back())) {
        output = BeaconExportPath(files.back(), outputOptions.format);
    }
    const std::string kind(BeaconFormatName(outputOptions.format));
    if (output) {
        if (const std::optional<std::string> capture = CaptureAtOutput(files, *output)) {
            Complain("the " + kind + " file " + *output + " would overwrite the capture file " +
                     *capture + "; nothing was read or written (name another file with -o)");
            return kUsage;
        }
    }

    // No restart: a write or open that blocks (a FIFO) returns at once.
    CatchStopSignals(false);
    int result = kSuccess;
    {
        // Opened before anything is decoded: a target that cannot be written (a folder, a
        // missing folder) is found at once, not after minutes of decoding.
        std::optional<AtomicFileWriter> file;
        if (output && *output == kStandardOutput) {
            file.emplace(stdout, *output);
        } else if (output) {
            file.emplace(*output);
        }
        if (file && file->failed()) {
            result = Report(file->commit(), *output);
        } else {
            AtomicFileWriter* out = file ? &*file : nullptr;
            std::ostream& progress = Progress(output.value_or(""));
            result = batch.all ? DecodeAll(batch, outputOptions, files, out, progress, tap)
                               : DecodeIntoStore(batch, outputOptions, files, out, progress, tap);
        }
    }  // an output not committed removes its temporary file here
    if (result != kInterrupted && archive != nullptr) result = archive->outcome(result);
    if (result == kInterrupted) Complain("stopped by a signal; no " + kind + " file written");
    if (StopSignalled()) {
        if (archive != nullptr) archive->finish();  // what was read is kept
        std::cout.flush();
        EndBySignal(StopSignal());
    }
    if (!std::cout.flush()) {
        Complain("cannot write to standard output");
        return result == kSuccess || result == kNoBeacon ? kNotWritten : result;
    }
    return result;
}

}  // namespace plovantis::cli
