// plovantis-decode: the batch decoder for scripted passes, live reception, the archive and the
// network's database without a window. This file starts the program and chooses the mode; each
// mode declares its options beside its own code (cli/*Mode.cpp) and runs there.

#include <new>
#include <string>
#include <vector>

#include "ArchiveCommands.h"
#include "ArchiveMode.h"
#include "BatchMode.h"
#include "CommandLine.h"
#include "InfluxMode.h"
#include "LiveMode.h"
#include "ModeCommon.h"
#include "NetworkMode.h"
#include "Utf8Arguments.h"

namespace {

using namespace plovantis;
using namespace plovantis::cli;

// Appended to the help text after the options, so --help ends with the exit statuses.
constexpr std::string_view kFooter =
    R"(A file in which no beacon was found gets a warning on standard error, with a hint when it
reads as the other format (a SatNOGS export read as a capture, or the other way round). The
CSV is still written, with its header line alone when the whole load found no beacon.

Exit status: 0 when every file was read and the CSV was written (live: when the
reception ended by a signal with both files complete); 1 when a file could not be read, or a
capture, the CSV, the archive or standard output could not be written (the reason goes to
standard error); 2 for a wrong command line or an output that is one of the capture files;
3 when every file was read and the CSV written, but no file gave a beacon (1 and 2 take
precedence).
)";

// One holder for every mode's options, filled by the callbacks that Declare registers while the
// command line is parsed.
struct RunOptions {
    OutputOptions output;
    BatchOptions batch;
    LiveModeOptions live;
    ArchiveModeOptions archive;
    NetworkOptions network;
    bool help = false;
    bool version = false;
};

// Options come first, then the rules between them. The rules are not checked while parsing, only
// later by checkRules.
void Declare(CommandLine& line, RunOptions& options) {
    DeclareBatchOptions(line, options.batch);
    DeclareOutputOptions(line, options.output);
    DeclareLiveOptions(line, options.live);
    DeclareArchiveOptions(line, options.archive);
    DeclareNetworkOptions(line, options.network, options.archive);
    DeclareInfluxOptions(line, options.network.influx, options.archive);
    line.section("", "Any mode:", "");
    line.flag("-h,--help", "Show this text and exit.", [&options] { options.help = true; });
    line.flag("--version", "Show the program's version and exit.",
              [&options] { options.version = true; });
    line.note("--", "Every argument after it is a file.");
    line.footer(std::string(kFooter));
    DeclareArchiveRules(line, options.archive);
    DeclareNetworkRules(line);
    DeclareInfluxRules(line);
    DeclareLiveRules(line, options.live);
}

int Run(const std::vector<std::string>& arguments) {
    RunOptions options;
    CommandLine line;
    Declare(line, options);
    // A parse failure gives the text of what was wrong; it goes to stderr and the run ends with
    // the usage status before anything else is looked at.
    if (const std::optional<std::string> wrong = line.parse(arguments)) {
        Complain(*wrong);
        return kUsage;
    }
    // Help is answered before the rules are checked, so it is shown even on a command line whose
    // options conflict.
    if (options.help) {
        std::cout << line.help();
        // A failed flush, such as a closed standard output, turns a shown help into the
        // not-written status.
        return std::cout.flush() ? kSuccess : kNotWritten;
    }
    if (const std::optional<std::string> wrong = line.checkRules()) {
        Complain(*wrong);
        return kUsage;
    }
    // Unlike help, the version is printed only once the rules pass.
    if (options.version) {
        std::cout << kProgram << ' ' << PLOVANTIS_VERSION << '\n';
        return std::cout.flush() ? kSuccess : kNotWritten;
    }
    // The archive's path must not also be the CSV output, a capture, a daily capture, an input
    // file or the target of a backup. A non-empty result is the exit status to end with.
    if (const std::optional<int> refused = RefuseArchiveAsOtherFile(
            options.archive.archive, {options.output.output, options.live.capture,
                                      options.live.rotateDaily, options.batch.files,
                                      options.archive.command == ArchiveCommand::Backup
                                          ? std::optional<std::string>(options.archive.commandValue)
                                          : std::nullopt,
                                      options.output.format})) {
        return *refused;
    }
    // An archive or network command runs to its end here and its status is the program's; an empty
    // result means no such command was given.
    if (const std::optional<int> done =
            RunArchiveCommand(options.archive, options.output, options.batch, options.network)) {
        return *done;
    }
    // Stays null without --archive; both modes take the pointer as it is. It is opened knowing
    // whether the run is live.
    std::unique_ptr<ArchiveTap> archive;
    if (options.archive.archive) {
        archive = ArchiveTap::Open(options.archive, options.live.link.has_value(), options.network);
        if (!archive) return kNotWritten;
    }
    // A link to listen on is what selects live reception; otherwise the files are decoded in
    // batch.
    if (options.live.link) return RunLive(options.live, options.output, archive.get());
    return RunBatch(options.batch, options.output, archive.get());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments = cli::Utf8Arguments(argc, argv);
        // Run takes the options alone, so argv[0] is dropped; the vector is empty only if the
        // platform gave no arguments at all.
        if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's name
        return Run(arguments);
    } catch (const std::bad_alloc&) {
        // Unwinding removed any temporary output file; an earlier output stays as it was.
        Complain("out of memory; nothing was written");
        // Running out of memory is reported like a failed write.
        return kNotWritten;
    }
}
