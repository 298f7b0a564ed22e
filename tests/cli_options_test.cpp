// plovantis-decode's command line: every option, combination rule and usage error, each with the
// exit status and the first line it gives (taken from the program as it was before its command
// line was declared through CLI11), and --help against the manual page.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis::test;

namespace {

const std::string kDecoder = std::string(PLOVANTIS_BINARY_DIR) + "/cli/plovantis-decode";

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Returns the text up to the first newline. If there is no newline, find gives npos and substr
// takes the whole string, and empty text gives "". For example, "a\nb" gives "a".
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Runs the decoder in dir (relative names in messages stay as given).
RunResult RunIn(const TempDir& dir, std::vector<std::string> args) {
    // The working directory is process-wide, so switching it here affects the whole run. It is put
    // back at once so later tests and the file reads below see the test's own directory.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // args is taken by value, so the program path can be put in front as the first argument
    // without touching the caller's vector.
    args.insert(args.begin(), kDecoder);
    ChildProcess child;
    RunResult run;
    // Output and errors go to the dot-files ".out" and ".err" in dir. The check after a refused
    // command line lets names starting with "." through, so these two files never count as
    // something the decoder wrote. If the child cannot be started, exitCode stays -1.
    if (child.start(args, dir.file(".out"), dir.file(".err"))) run.exitCode = child.wait(30);
    std::filesystem::current_path(before);
    run.out = ReadFileBytes(dir.file(".out"));
    run.err = ReadFileBytes(dir.file(".err"));
    return run;
}

// One row of the table: the arguments without the program name, the expected exit status, and the
// expected first lines. The lines are C strings so the table can be a constant aggregate, and ""
// means that stream's first line is empty.
struct CommandLineCase {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // the first line of standard output
    const char* err;  // the first line of standard error, after "plovantis-decode: "
};

// gtest calls PrintTo to show a parameter in failure messages. Each argument is printed in quotes
// followed by a blank, so empty arguments such as the "" given to -o or --archive stay visible.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
}

// a.kss exists and is empty; nothing else does.
const CommandLineCase kCommandLines[] = {
    {{"--bogus", "a.kss"}, 2, "", "unknown option --bogus (see --help)"},
    {{"-x"}, 2, "", "unknown option -x (see --help)"},
    {{"a.kss", "-o"}, 2, "", "-o needs a value"},
    {{"-o", "", "a.kss"}, 2, "", "-o needs a file name"},
    {{"--archive", "", "a.kss"}, 2, "", "--archive needs a file name"},
    {{"--station", "", "a.kss"}, 2, "", "--station needs a file name"},
    {{"--capture", ""}, 2, "", "--capture needs a file name"},
    {{"--archive", "x.sqlite", "--backup", ""}, 2, "", "--backup needs a file name"},
    {{"--archive", "x.sqlite", "--forget"}, 2, "", "--forget needs a value"},
    {{"--format", "xml", "a.kss"}, 2, "", "--format takes \"kiss\" or \"satnogs\", not \"xml\""},
    {{"--format=xml", "a.kss"}, 2, "", "--format takes \"kiss\" or \"satnogs\", not \"xml\""},
    {{"a.kss", "--format"}, 2, "", "--format needs a value"},
    {{"--decimal-point", ";", "a.kss"},
     2,
     "",
     "--decimal-point takes one character other than \";\", a digit, \"-\" or a control character, "
     "not \";\""},
    {{"--decimal-point", "ab", "a.kss"},
     2,
     "",
     "--decimal-point takes one character other than \";\", a digit, \"-\" or a control character, "
     "not \"ab\""},
    {{"--decimal-point=5", "a.kss"},
     2,
     "",
     "--decimal-point takes one character other than \";\", a digit, \"-\" or a control character, "
     "not \"5\""},
    {{"--decimal-point", "-", "a.kss"},
     2,
     "",
     "--decimal-point takes one character other than \";\", a digit, \"-\" or a control character, "
     "not \"-\""},
    {{"--kiss-tcp", "nohost"},
     2,
     "",
     "--kiss-tcp takes HOST:PORT with a port of 1 to 65535 (an IPv6 address as [ADDRESS]:PORT), "
     "not \"nohost\""},
    {{"--agw", "host:0"},
     2,
     "",
     "--agw takes HOST:PORT with a port of 1 to 65535 (an IPv6 address as [ADDRESS]:PORT), not "
     "\"host:0\""},
    {{"--kiss-serial", "/dev/ttyUSB0:0"},
     2,
     "",
     "--kiss-serial takes DEVICE[:SPEED] with a speed of 1 to 10000000, not \"/dev/ttyUSB0:0\""},
    {{"--kiss-tcp", "h:1", "--agw", "h:2"}, 2, "", "one link only: --kiss-tcp and --agw"},
    {{"--kiss-serial", "/dev/ttyUSB0", "--kiss-serial", "/dev/ttyUSB1"},
     2,
     "",
     "one link only: --kiss-serial and --kiss-serial"},
    {{"--idle-timeout", "x"},
     2,
     "",
     "--idle-timeout takes a number of seconds from 0 (off) to 604800, not \"x\""},
    {{"--idle-timeout", "604801"},
     2,
     "",
     "--idle-timeout takes a number of seconds from 0 (off) to 604800, not \"604801\""},
    {{"--rotate", "weekly"}, 2, "", "--rotate takes \"daily\", not \"weekly\""},
    {{"--latitude", "91"},
     2,
     "",
     "--latitude: \"91\" is not decimal degrees with a \".\" (-90 to 90, north positive)"},
    {{"--longitude", "abc"},
     2,
     "",
     "--longitude: \"abc\" is not decimal degrees with a \".\" (-180 to 180, east positive)"},
    {{"--norad", "x"},
     2,
     "",
     "--norad: \"x\" is not a NORAD catalogue number (a whole number from 1)"},
    {{"--satnogs-url", "ftp://example.org"},
     2,
     "",
     "--satnogs-url: \"ftp://example.org\" is not an http:// or https:// address"},
    {{"--upload-timeout", "1."},
     2,
     "",
     "--upload-timeout takes a number of seconds from 0 to 604800 (decimals after a \".\"), not "
     "\"1.\""},
    {{"--upload-timeout", "604801"},
     2,
     "",
     "--upload-timeout takes a number of seconds from 0 to 604800 (decimals after a \".\"), not "
     "\"604801\""},
    {{"--import", "--export"}, 2, "", "--export and --import cannot be given together"},
    {{"--archive", "x.sqlite", "--passes", "--passes"},
     2,
     "",
     "--passes and --passes cannot be given together"},
    {{"--from", "2026-01-01"},
     2,
     "",
     "--from takes a UTC date and time \"YYYY-MM-DD HH:MM:SS\", not \"2026-01-01\""},
    {{"--to", "2026-02-30 00:00:00"},
     2,
     "",
     "--to takes a UTC date and time \"YYYY-MM-DD HH:MM:SS\", not \"2026-02-30 00:00:00\""},
    {{"--import", "a.kss"}, 2, "", "--import needs --archive FILE"},
    {{"--export"}, 2, "", "--export needs --archive FILE"},
    {{"--from", "2026-01-01 00:00:00", "a.kss"},
     2,
     "",
     "--from and --to are for --export and --fetch-satnogs"},
    {{"--archive", "x.sqlite", "--export", "--from", "2026-01-02 00:00:00", "--to",
      "2026-01-01 00:00:00"},
     2,
     "",
     "--from is later than --to"},
    {{"--dry-run"}, 2, "", "--upload-timeout, --dry-run and --retry-held are for --send-queue"},
    {{"--archive", "x.sqlite", "--export", "--upload-timeout", "5"},
     2,
     "",
     "--upload-timeout, --dry-run and --retry-held are for --send-queue"},
    {{"--archive", "x.sqlite", "--export", "--retry-held"},
     2,
     "",
     "--upload-timeout, --dry-run and --retry-held are for --send-queue"},
    {{"--archive", "x.sqlite", "--send-queue", "--station",
      "Station_2214-JN58td-the-name-of-46-characters!"},
     2,
     "",
     "--station: the station's name is 46 characters long; the SatNOGS database takes 1 to 45 "
     "characters"},
    {{"--queue-upload", "a.kss"}, 2, "", "--queue-upload is for --import"},
    {{"--upload", "a.kss"},
     2,
     "",
     "--upload is for live reception (--kiss-tcp, --kiss-serial, --agw)"},
    {{"--kiss-tcp", "h:1", "--capture", "c.kss", "--upload"},
     2,
     "",
     "--upload needs --archive FILE: the upload queue is kept in the archive"},
    {{"--latitude", "10", "a.kss"},
     2,
     "",
     "--latitude, --longitude, --norad and --satnogs-url are for --upload, --send-queue and "
     "--fetch-satnogs"},
    {{"--archive", "x.sqlite", "--import", "--all", "a.kss"},
     2,
     "",
     "--import writes no CSV and takes no --all or -o"},
    {{"--archive", "x.sqlite", "--import", "-o", "o.csv", "a.kss"},
     2,
     "",
     "--import writes no CSV and takes no --all or -o"},
    {{"--archive", "x.sqlite", "--passes", "a.kss"},
     2,
     "",
     "--passes reads no files and takes no --all, --format or link"},
    {{"--archive", "x.sqlite", "--export", "--all"},
     2,
     "",
     "--export reads no files and takes no --all, --format or link"},
    {{"--archive", "x.sqlite", "--fetch-satnogs", "--format", "kiss"},
     2,
     "",
     "--fetch-satnogs reads no files and takes no --all, --format or link"},
    {{"--archive", "x.sqlite", "--send-queue", "--kiss-tcp", "h:1"},
     2,
     "",
     "--send-queue reads no files and takes no --all, --format or link"},
    {{"--archive", "x.sqlite", "--backup", "b.sqlite", "-o", "o.csv"},
     2,
     "",
     "--backup takes no -o"},
    {{"--archive", "x.sqlite", "--forget", "src", "-o", "o.csv"}, 2, "", "--forget takes no -o"},
    {{"--kiss-tcp", "h:1"}, 2, "", "--kiss-tcp needs --capture FILE.kss"},
    {{"--agw", "h:1"}, 2, "", "--agw needs --capture FILE.kss"},
    {{"--capture", "c.kss"}, 2, "", "--capture is for --kiss-tcp, --kiss-serial and --agw"},
    {{"--idle-timeout", "5", "a.kss"}, 2, "", "--idle-timeout and --rotate are for live reception"},
    {{"--rotate", "daily", "a.kss"}, 2, "", "--idle-timeout and --rotate are for live reception"},
    {{"--kiss-tcp", "h:1", "--capture", "c.kss", "--all"},
     2,
     "",
     "--kiss-tcp reads no files and takes no --all or --format (the capture is --capture)"},
    {{"--agw", "h:1", "--capture", "c.kss", "a.kss"},
     2,
     "",
     "--agw reads no files and takes no --all or --format (the capture is --capture)"},
    {{"--kiss-serial", "/dev/ttyUSB0", "--capture", "c.kss", "--format", "kiss"},
     2,
     "",
     "--kiss-serial reads no files and takes no --all or --format (the capture is --capture)"},
    {{"--kiss-serial", "/dev/ttyUSB0", "--capture", "c.kss", "--idle-timeout", "5"},
     2,
     "",
     "--idle-timeout is for TCP links; a serial link is reopened only when its device fails"},
    {{}, 2, "", "no capture file given (see --help)"},
    {{"--all"}, 2, "", "no capture file given (see --help)"},
    {{"--archive", "x.sqlite", "--import"}, 2, "", "--import needs at least one file"},
    {{"--kiss-tcp", "h:1", "--capture", "c.kss", "-o", "-"},
     2,
     "",
     "-o - is for capture files; --kiss-tcp writes its CSV into a file"},
    {{"--kiss-tcp", "h:1", "--capture", "c.kss", "-o", "c.kss"},
     2,
     "",
     "the CSV file and the capture are the same file: c.kss (name another file with -o)"},
    {{"a.kss", "-o", "a.kss"},
     2,
     "",
     "the CSV file a.kss would overwrite the capture file a.kss; nothing was read or written (name "
     "another file with -o)"},
    {{"--help"},
     0,
     "Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] [--format F] FILE...",
     ""},
    {{"-h"},
     0,
     "Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] [--format F] FILE...",
     ""},
    {{"--help", "--upload"},
     0,
     "Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] [--format F] FILE...",
     ""},
    {{"--bogus", "--help"}, 2, "", "unknown option --bogus (see --help)"},
    {{"--version"}, 0, "plovantis-decode 0.1", ""},
    {{"--version", "--upload"},
     2,
     "",
     "--upload is for live reception (--kiss-tcp, --kiss-serial, --agw)"},
    {{"--upload", "--bogus"}, 2, "", "unknown option --bogus (see --help)"},
    // Changed: an unknown option is named before any refused value.
    {{"--format", "xml", "--bogus"}, 2, "", "unknown option --bogus (see --help)"},
    {{"--bogus", "--format", "xml"}, 2, "", "unknown option --bogus (see --help)"},
    {{"--latitude", "-91"},
     2,
     "",
     "--latitude: \"-91\" is not decimal degrees with a \".\" (-90 to 90, north positive)"},
    {{"--", "--all"}, 1, "Beacons: 0", "cannot read --all: No such file or directory"},
    {{"a.kss"}, 3, "Beacons: 0", "warning: a.kss: no beacon was found in it."},
    // Changed: a flag given a value was an unknown option.
    {{"--all=yes", "a.kss"}, 2, "", "--all takes no value (see --help)"},
    // --json: the same rules, its own file kind in the messages.
    {{"--json", "a.kss", "-o", "a.kss"},
     2,
     "",
     "the JSON Lines file a.kss would overwrite the capture file a.kss; nothing was read or "
     "written (name another file with -o)"},
    {{"--json", "--kiss-tcp", "h:1", "--capture", "c.kss", "-o", "-"},
     2,
     "",
     "-o - is for capture files; --kiss-tcp writes its JSON Lines into a file"},
    {{"--json", "--kiss-tcp", "h:1", "--capture", "c.kss", "-o", "c.kss"},
     2,
     "",
     "the JSON Lines file and the capture are the same file: c.kss (name another file with -o)"},
    {{"--json", "a.kss"}, 3, "Beacons: 0", "warning: a.kss: no beacon was found in it."},
    {{"--json", "--kiss-tcp", "h:1"}, 2, "", "--kiss-tcp needs --capture FILE.kss"},
};

// Every row gets its own fixture instance, so every row runs in a fresh directory that holds only
// a.kss. Files one row makes cannot reach another.
class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {
  protected:
    // On Windows, GTEST_SKIP returns from SetUp and gtest skips the test body.
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "runs the decoder as a child process (POSIX)";
#endif
        // The rows depend on a.kss existing. For example, "a.kss" alone exits 3 with the no-beacon
        // warning, while "--all" after "--" is taken as a file name and exits 1 because no such
        // file exists.
        ASSERT_TRUE(CaptureBuilder().writeTo(dir.file("a.kss")));
    }
    TempDir dir;
};

}  // namespace

TEST_P(CommandLineTable, ExitStatusAndFirstLineAsBefore) {
    const CommandLineCase& c = GetParam();
    const RunResult run = RunIn(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(FirstLine(run.out), c.out);
    const std::string prefix = "plovantis-decode: ";
    const std::string err = FirstLine(run.err);
    // The prefix is removed only when it is present. Messages without it, including the empty
    // error output of --help and --version, are compared whole. For example, "plovantis-decode: -o
    // needs a value" is compared as "-o needs a value".
    EXPECT_EQ(err.starts_with(prefix) ? err.substr(prefix.size()) : err, c.err);
    // A refused command line writes nothing.
    if (c.exitCode == 2) {
        // Only usage errors (exit 2) are checked here. The directory must hold only a.kss and
        // dot-files, so no CSV, archive, capture or backup named in the row was created. Rows that
        // exit 1 or 3 have read a.kss and may write output.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            // The name is streamed so a failure shows the stray file.
            EXPECT_TRUE(name == "a.kss" || name.starts_with(".")) << name;
        }
    }
}

// ValuesIn expands the array into one test per row, numbered by the row's index under the Decoder
// prefix.
INSTANTIATE_TEST_SUITE_P(Decoder, CommandLineTable, ::testing::ValuesIn(kCommandLines));

// Every option --help lists is in the manual page.
TEST(CommandLineHelp, EveryListedOptionIsInTheManualPage) {
#ifdef _WIN32
    GTEST_SKIP() << "runs the decoder as a child process (POSIX)";
#endif
    // An empty directory is enough here because --help reads no files.
    TempDir dir;
    const RunResult run = RunIn(dir, {"--help"});
    ASSERT_EQ(run.exitCode, 0);
    std::string manual =
        ReadFileBytes(std::string(PLOVANTIS_SOURCE_DIR) + "/packaging/plovantis-decode.1");
    // With an empty page, every option below would fail with a misleading "not in the manual
    // page", so the test stops here instead.
    ASSERT_FALSE(manual.empty());
    // The page writes a hyphen as "\-".
    for (std::size_t at = 0; (at = manual.find("\\-", at)) != std::string::npos;) {
        manual.erase(at, 1);
    }

    // An option line of --help: two blanks, the names ("-h, --help"), then a placeholder.
    const std::regex optionLine(R"(^  (-[-a-z]*(, -[-a-z]*)*)( |$))");
    // Matches one option name inside the names group: a hyphen followed by lowercase letters and
    // hyphens.
    const std::regex name(R"(-[-a-z]*)");
    // A set, so an option listed twice is checked once and the manual is searched in sorted order.
    std::set<std::string> listed;
    std::size_t start = 0;
    // Walks the help text line by line. Only lines that end in a newline are examined.
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.out.substr(start, end - start);
        std::smatch match;
        // Lines that are not two blanks followed by a hyphen are skipped: the usage line,
        // headings, and descriptions indented further.
        if (!std::regex_search(line, match, optionLine)) continue;
        // Group 1 holds the comma-separated names, for example "-h, --help". The blank-or-end
        // after the names stops the match before a placeholder such as the F of "--format F".
        const std::string names = match[1];
        // The default-constructed last is the end iterator of sregex_iterator.
        for (std::sregex_iterator it(names.begin(), names.end(), name), last; it != last; ++it) {
            listed.insert(it->str());
        }
    }
    // A floor for the parsing above. If the option-line pattern stopped matching the layout of
    // --help, listed would be empty and the manual check would pass with nothing checked. These
    // names make that case fail.
    for (const char* known : {"-o", "-h", "--help", "--json", "--kiss-serial", "--satnogs-url"}) {
        EXPECT_TRUE(listed.count(known)) << known << " not found in --help";
    }
    for (const std::string& option : listed) {
        // Option characters are refused on both sides, so "-h" is not found inside "--help" and
        // "--all" is not found inside a longer name. The option text holds only hyphens and
        // lowercase letters, so it needs no regex escaping.
        const std::regex inManual("(^|[^-a-z])" + option + "([^-a-z]|$)");
        EXPECT_TRUE(std::regex_search(manual, inManual)) << option << " is not in the manual page";
    }
}
