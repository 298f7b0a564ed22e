// plovantis-decode: the batch decoder for scripted passes. It loads the given captures as one
// load, exactly as "Open Kiss File" does, and writes the CSV file that "Write CSV File" would
// write after it. With --all it streams every beacon to the CSV instead, without the store.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LiveReception.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/BatchLoad.h"
#include "input/KissReader.h"
#include "input/LoadCaptures.h"
#include "output/Exports.h"

namespace {

using namespace plovantis;

constexpr std::string_view kProgram = "plovantis-decode";

enum ExitCode : int { kSuccess = 0, kNotWritten = 1, kUsage = 2 };

constexpr std::string_view kUsageText =
    R"(Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] FILE...
       plovantis-decode --kiss-tcp HOST:PORT --capture FILE.kss [-o OUT.csv] [--decimal-point C]

Decodes the telemetry beacons of KISS capture files and writes them as a CSV file, the same
file that "Write CSV File" writes in the Plovantis Telemetry Decoder window.

The files are loaded as one load, as the window's "Open Kiss File" loads a multiple selection:
in alphabetical order of their paths without regard to case (not in the order given), with the
reception time of a time frame carried over into the following files, and into a store of
1000 beacons. A file that cannot be read (missing, unreadable, not a regular file) adds no
beacons: standard error names it with the reason, the other files are still read, and the exit
status is 1. No CSV is written beside a file that is not a regular file (give -o instead).

After each file two lines go to standard output, with the counts of the load so far:
  Beacons: N
  extBeacons: N
and at the end "OUT has been written". If the store was full, standard error says how many
beacons were not stored.

The CSV file: a header line "time;" and the 51 channel captions, each followed by ";", then
one line per beacon: its reception time and its 51 values, each followed by ";". Every line
ends with CR LF; texts are Latin-1. The file is replaced only once it is completely written:
if writing fails, an earlier file of that name stays as it was.

Live reception (--kiss-tcp): connects to a software modem's KISS TCP port (Dire Wolf serves
one on port 8001) and records every data frame it sends into FILE.kss, each after a time frame
with the UTC time of reception, as the window's "Receive KISS over TCP..." does. A FILE.kss that
exists is read first and appended to, never truncated. The CSV gets its header at once and then
one line per beacon the moment it arrives (every beacon, no limit of 1000; the same bytes that
--all writes for FILE.kss), written straight into OUT.csv and flushed line by line, so that
"tail -f OUT.csv" shows the pass. Standard output gets one line per beacon: its reception time,
"beacon", its number and its call sign. Standard error reports connection changes. A refused or
lost connection is tried again every 2 seconds. SIGINT (Ctrl+C) or SIGTERM ends the reception:
both files are closed complete, and the exit status is 0. Frames whose command byte is not a
data frame's, and pieces longer than 64 KiB, are not recorded.

Options:
  --kiss-tcp HOST:PORT Receive live from HOST:PORT (an IPv6 address as [ADDRESS]:PORT).
  --capture FILE.kss   The capture file of the live reception (with --kiss-tcp).
  -o OUT.csv           Write the CSV to OUT.csv. Default: the export name of the last file
                       in load order (with --kiss-tcp, of FILE.kss), the file's path up to
                       the first "." of its name followed by "_beacon.csv"
                       (pass1.kss -> pass1_beacon.csv).
  --all                Write every beacon, without the store's limit of 1000 beacons per
                       load. Beacons are written as they are decoded, so memory stays small
                       for captures of any size.
  --decimal-point C    The decimal point of the values, one character (default "."). It may
                       not be ";", a digit, "-" or a control character. Example: --decimal-point ,
  -h, --help           Show this text and exit.
  --                   Every argument after it is a file.

Exit status: 0 when every file was read and the CSV was written (with --kiss-tcp: when the
reception ended by a signal with both files complete); 1 when a file could not be read, or a
capture, the CSV or standard output could not be written (the reason goes to standard error);
2 for a wrong command line.
)";

struct Options {
    std::optional<std::string> output;
    bool all = false;
    char decimalPoint = '.';
    std::vector<std::string> files;
    bool help = false;
    std::optional<cli::HostPort> kissTcp;
    std::optional<std::string> capture;
};

void Complain(std::string_view message) {
    std::cerr << kProgram << ": " << message << '\n';
}

bool IsUsableDecimalPoint(std::string_view text) {
    if (text.size() != 1) return false;
    const auto c = static_cast<unsigned char>(text[0]);
    return c != ';' && c != '-' && !(c >= '0' && c <= '9') && c >= 0x20 && c != 0x7F;
}

// nullopt after a complaint on stderr.
std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                Complain(std::string(name) + " needs a value");
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        if (filesOnly || arg == "-" || !arg.starts_with('-')) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--all") {
            options.all = true;
        } else if (arg == "--kiss-tcp") {
            const auto peer = value(arg);
            if (!peer) return std::nullopt;
            options.kissTcp = cli::ParseHostPort(*peer);
            if (!options.kissTcp) {
                Complain("--kiss-tcp takes HOST:PORT with a port of 1 to 65535, not \"" +
                         std::string(*peer) + "\"");
                return std::nullopt;
            }
        } else if (arg == "--capture") {
            const auto path = value(arg);
            if (!path) return std::nullopt;
            if (path->empty()) {
                Complain("--capture needs a file name");
                return std::nullopt;
            }
            options.capture = std::string(*path);
        } else if (arg == "-o") {
            const auto out = value(arg);
            if (!out) return std::nullopt;
            if (out->empty()) {
                Complain("-o needs a file name");
                return std::nullopt;
            }
            options.output = std::string(*out);
        } else if (arg == "--decimal-point" || arg.starts_with("--decimal-point=")) {
            std::optional<std::string_view> point;
            if (arg == "--decimal-point") {
                point = value(arg);
                if (!point) return std::nullopt;
            } else {
                point = arg.substr(std::string_view("--decimal-point=").size());
            }
            if (!IsUsableDecimalPoint(*point)) {
                Complain(
                    "--decimal-point takes one character other than \";\", a digit, \"-\" "
                    "or a control character, not \"" +
                    std::string(*point) + "\"");
                return std::nullopt;
            }
            options.decimalPoint = (*point)[0];
        } else {
            Complain("unknown option " + std::string(arg) + " (see --help)");
            return std::nullopt;
        }
    }
    if (options.help) return options;
    if (options.kissTcp.has_value() != options.capture.has_value()) {
        Complain(options.kissTcp ? "--kiss-tcp needs --capture FILE.kss"
                                 : "--capture is for --kiss-tcp");
        return std::nullopt;
    }
    if (options.kissTcp && (options.all || !options.files.empty())) {
        Complain("--kiss-tcp reads no files and takes no --all (the capture is --capture)");
        return std::nullopt;
    }
    return options;
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

void PrintCounts(std::string_view beacons, std::int32_t extendedBeacons) {
    std::cout << "Beacons: " << beacons << '\n' << "extBeacons: " << extendedBeacons << '\n';
}

// Where no output could be named: says so, after the files were read and reported.
int ReportNoOutput(const std::string& lastFile) {
    Complain("no CSV file written: " + lastFile +
             " is not a regular file, so no name can be formed beside it (name one with -o)");
    return kNotWritten;
}

int Report(const WriteOutcome& outcome, const std::string& path) {
    if (!outcome.ok) {
        Complain("cannot write " + path + ": " + outcome.error);
        return kNotWritten;
    }
    std::cout << path << " has been written\n";
    return kSuccess;
}

// One line on stderr per file that could not be read; true when there was any.
bool ReportUnreadable(const std::vector<UnreadableCapture>& unreadable) {
    for (const UnreadableCapture& file : unreadable) {
        Complain("cannot read " + file.path + ": " + file.reason);
    }
    return !unreadable.empty();
}

// The window's load, then its CSV export.
int DecodeIntoStore(const std::vector<std::string>& files, const std::optional<std::string>& output,
                    char decimalPoint) {
    Module1 m;
    NullListener listener;
    StartLoad(m);
    LoadSteps steps;
    steps.afterRead = [&m](const std::string&) {
        PrintCounts(m.BeaconCount.asText(), m.ExtendedBeaconCount);
    };
    const bool someUnreadable = ReportUnreadable(LoadCaptures(m, files, listener, steps));
    if (m.DroppedBeaconCount > 0) {
        Complain(std::to_string(m.DroppedBeaconCount) +
                 " beacons were not stored: the store holds " + std::to_string(kStoreSlots) +
                 " beacons per load. Use --all to write every beacon.");
    }
    if (!output) return ReportNoOutput(files.back());
    const std::string csv =
        BuildCsv(m.Beacons, m.BeaconCount.asNumber(), ChannelCaptions(), decimalPoint);
    const int result = Report(WriteFileAtomically(*output, csv), *output);
    return someUnreadable && result == kSuccess ? kNotWritten : result;
}

// Every beacon, straight from the decoder into the file.
int DecodeAll(const std::vector<std::string>& files, const std::optional<std::string>& output,
              char decimalPoint) {
    std::optional<AtomicFileWriter> file;
    std::optional<CsvWriter> writer;
    if (output) {
        file.emplace(*output);
        if (file->failed()) return Report(file->commit(), *output);  // before decoding anything
        writer.emplace(*file, ChannelCaptions(), decimalPoint);
    }
    Module1 m;
    NullListener listener;
    StartLoad(m);
    std::int64_t beacons = 0;
    const BeaconStream stream = [&](const BeaconRecord& beacon) {
        ++beacons;
        if (writer) writer->append(beacon);
    };
    LoadSteps steps;
    steps.stream = &stream;
    steps.afterRead = [&](const std::string&) {
        PrintCounts(std::to_string(beacons), m.ExtendedBeaconCount);
    };
    const bool someUnreadable = ReportUnreadable(LoadCaptures(m, files, listener, steps));
    if (!output) return ReportNoOutput(files.back());
    const int result = Report(file->commit(), *output);
    return someUnreadable && result == kSuccess ? kNotWritten : result;
}

int Run(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) return kUsage;
    if (options->help) {
        std::cout << kUsageText;
        return std::cout.flush() ? kSuccess : kNotWritten;
    }
    if (options->kissTcp) {
        const int result = cli::ReceiveKissTcp(
            {*options->kissTcp, *options->capture,
             options->output.value_or(CsvExportPath(*options->capture)), options->decimalPoint});
        if (!std::cout.flush()) {
            Complain("cannot write to standard output");
            return result == kSuccess ? kNotWritten : result;
        }
        return result;
    }
    if (options->files.empty()) {
        Complain("no capture file given (see --help)");
        return kUsage;
    }

    std::vector<std::string> files = options->files;
    SortLoadList(files);
    // Beside a device, a FIFO or a missing file no export is written (as root, /dev/zero would
    // otherwise get a /dev/zero_beacon.csv); the files are still read and reported.
    std::optional<std::string> output = options->output;
    if (!output && IsRegularFile(files.back())) output = CsvExportPath(files.back());

    const int result = options->all ? DecodeAll(files, output, options->decimalPoint)
                                    : DecodeIntoStore(files, output, options->decimalPoint);
    if (!std::cout.flush()) {
        Complain("cannot write to standard output");
        return result == kSuccess ? kNotWritten : result;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Unwinding removed any temporary output file; an earlier output stays as it was.
        Complain("out of memory; nothing was written");
        return kNotWritten;
    }
}
