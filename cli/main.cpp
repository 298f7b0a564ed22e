// plovantis-decode: the batch decoder for scripted passes. It loads the given captures and SatNOGS
// exports as one load, exactly as "Open Kiss File" and "Open SatNOGS CSV" do, and writes the CSV
// file that "Write CSV File" would write after it. With --all it streams every beacon to the CSV
// instead, without the store.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ArchiveCommands.h"
#include "LiveReception.h"
#include "SatnogsCommands.h"
#include "StopSignals.h"
#include "Utf8Arguments.h"
#include "archive/Archive.h"
#include "archive/ArchiveImport.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/BatchLoad.h"
#include "input/ConfIni.h"
#include "input/KissReader.h"
#include "input/LiveCapture.h"
#include "input/LoadCaptures.h"
#include "input/NoBeaconFiles.h"
#include "input/SatnogsReader.h"
#include "input/links/Link.h"
#include "network/SatnogsSettings.h"
#include "output/AtomicFile.h"
#include "output/Exports.h"
#include "platform/FileChecks.h"
#include "platform/ProgramPlaces.h"
#include "platform/Utf8Path.h"

namespace {

using namespace plovantis;

constexpr std::string_view kProgram = "plovantis-decode";
constexpr std::int64_t kMaxIdleTimeout = 7 * 86400;  // a week

enum ExitCode : int { kSuccess = 0, kNotWritten = 1, kUsage = 2, kNoBeacon = 3 };

constexpr std::string_view kUsageText =
    R"(Usage: plovantis-decode [-o OUT.csv] [--all] [--decimal-point C] [--format F] FILE...
       plovantis-decode LINK --capture FILE.kss [-o OUT.csv] [--decimal-point C]
                        [--idle-timeout SECONDS] [--rotate daily] [--archive FILE [--upload]]
         where LINK is --kiss-tcp HOST:PORT, --kiss-serial DEVICE[:SPEED] or --agw HOST:PORT
       plovantis-decode --archive FILE [--station NAME] --import [--queue-upload] [--format F]
                        FILE...
       plovantis-decode --archive FILE --export [--from TIME] [--to TIME] [-o OUT.csv]
       plovantis-decode --archive FILE --passes | --backup COPY | --forget SOURCE
       plovantis-decode --archive FILE --send-queue [--upload-timeout SECONDS] [--dry-run]
       plovantis-decode --archive FILE --fetch-satnogs [--from TIME] [--to TIME]
         with the settings --station, --latitude, --longitude, --norad, --satnogs-url

Decodes the telemetry beacons of KISS capture files and SatNOGS exports and writes them as a
CSV file, the same file that "Write CSV File" writes in the Plovantis Telemetry Decoder window.

A file whose name ends in ".csv" (in any case) is read as a SatNOGS export, as the window's
"Open SatNOGS CSV" reads it; any other file as a KISS capture, as "Open Kiss File" reads it.
--format says it for every file.

The files are loaded as one load, as the window loads a multiple selection: in alphabetical
order of their paths without regard to case (not in the order given), with the reception time
carried over into the following files, and into a store of 1000 beacons. A file that cannot
be read (missing, unreadable, not a regular file) adds no beacons: standard error names it with
the reason, the other files are still read, and the exit status is 1. No CSV is written beside a file that is not a regular file (give -o instead).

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

Live reception (--kiss-tcp, --kiss-serial, --agw): receives from a modem and records every data
frame it passes on into FILE.kss, each after a time frame with the UTC time of reception, as the
window's "Receive from Modem..." does. The links: KISS over TCP (Dire Wolf serves it on port
8001), KISS over a serial port (a hardware or Bluetooth TNC, COM3 on Windows, Dire Wolf's
pseudo-terminal; 8N1, no flow control), and AGW over TCP (the AGWPE interface on port 8000 of
Dire Wolf and the Windows soundcard modems; raw frames are asked for, and each is recorded as a
data frame of its port). The program only connects out; it never listens. A FILE.kss that exists
is read first and appended to, never truncated; a cut-off end of it (a crash, a full disk) is
first moved to FILE.kss.torn-YYYYMMDDTHHMMSSZ beside it. A capture deleted, moved or replaced
during the reception is started again at its path. The CSV is made again from the whole capture
once the capture is open, replacing an earlier CSV only when complete, and then gets one line
per beacon the moment it arrives (every beacon, no limit of 1000; the same bytes that --all
writes for FILE.kss), flushed line by line, so that "tail -f OUT.csv" shows the pass. Standard
output gets one line per beacon: its reception time, "beacon", its number and its call sign.
Standard error reports link changes, each line after the UTC time ("2026-12-13T06:19:38Z "). A
refused or lost connection, or a serial device that fails or is missing (a USB TNC unplugged),
is tried again every 2 seconds. TCP links use keepalive (first probe after 60 s of quiet, then
every 10 s, 6 probes), so a peer that vanished is noticed within about 2 minutes and connected
to again. SIGINT (Ctrl+C), SIGTERM or SIGHUP ends the reception at any moment, the reading of
the capture included: both files are closed complete (stopped during that reading, the CSV is
left as it was), and the exit status is 0. A standard output that can no longer be written
(| head) or a file size limit ends it with the exit status 1, the capture ending with its last
whole frame and the CSV with its last whole line. Frames whose command byte is not a
data frame's, and pieces longer than 64 KiB, are not recorded.

The archive (--archive FILE): one SQLite file that keeps every frame of the satellite (beacons
and extended beacons) once, with every reception of it: the station that heard it, the UTC time
to the second, and the source (the capture's or export's absolute path, or the live link:
"kiss-tcp HOST:PORT", "kiss-serial DEVICE", "agw HOST:PORT"). With a load (FILE..., --all) or
a live reception everything the run reads also goes into it, and the CSV output is as before. Our station is conf.ini's STATION or --station (default "local"); a
SatNOGS line's last field names the station that heard it. With conf.ini's SATELLITE_CALL set,
only frames whose source call sign starts with it are kept. conf.ini is looked for beside the
program, then in the user's configuration folder, as the window does. The archive must be on a
local disk; a newer archive is refused and left as it is.
  --import prints one line per file, "PATH: N beacons, M new", then ", E extended beacons"
    when it held any and ", K without a time" when K > 0; no CSV is written.
  --export writes every archived beacon whose reception time (its earliest) lies between
    --from and --to (both inclusive, UTC, "YYYY-MM-DD HH:MM:SS"), in time order, as the CSV
    that --all writes; without --from, the beacons without a time come first. Default output:
    the archive's name up to its first "." and "_beacon.csv". Standard error gets "N beacons".
  --passes prints one line per pass of each station (its receptions less than 20 minutes
    apart), oldest first: "START, END, BEACONS, STATION".
  --backup writes a consistent copy while others write; --forget removes every reception
    from SOURCE and the frames left with none, and says how many.

The satellite network's database (SatNOGS DB): our frames go to it, other stations' frames come
from it. The settings are conf.ini's STATION, LATITUDE, LONGITUDE (decimal degrees with a ".",
north and east positive), NORAD_ID, SATNOGS_URL (default https://db.satnogs.org),
SATNOGS_RETRY_MIN and SATNOGS_RETRY_MAX (the back-off in seconds, default 2 and 600); the
options --station, --latitude, --longitude, --norad and --satnogs-url override them. A value
that cannot be taken is named with its key on standard error, and a setting an action needs and
lacks is named.
  --upload (with a live reception and --archive): every frame of the satellite that the
    reception archives is also queued for upload in the same transaction, and sent beside the
    reception, one HTTP POST per frame to SATNOGS_URL/api/telemetry/ (no token). Standard
    output gets "TIME uploaded" per frame sent. With STATION (still "local"), the position or
    NORAD_ID missing, frames are queued and kept for later, and standard error says which
    setting the queue waits for. A 2xx marks a frame sent at once; a 4xx other than 429
    rejects it, kept in the archive with the server's answer and never sent again; anything
    else (429, 5xx, a time-out, no connection) is tried again after the back-off, honouring
    Retry-After, in order. SIGINT or SIGTERM stops the sending at once: what is not sent stays
    queued. A frame whose answer was lost (the connection broke after the server stored it) is
    sent again: the one way a frame may reach the database twice.
  --import --queue-upload also queues every frame of the satellite with a time in the capture
    files (not in SatNOGS exports) that was never queued, with its reception time, whether the
    archive had it or not; each file's line adds ", Q queued for upload". A frame is queued
    once, ever.
  --send-queue sends what is queued, one line per frame sent on standard output ("TIME sent,
    N bytes"), problems on standard error. Exit 0 when the queue is empty; after
    --upload-timeout seconds (default 60), or a signal, exit 1 with "N frames still queued" on
    standard error. --dry-run prints each request that would be sent ("POST URL BODY") and
    sends and marks nothing.
  --fetch-satnogs takes the frames that stations gave the database for NORAD_ID between --from
    and --to (UTC, default the last 7 days) into the archive, as an import of the database's
    export of that range would: source "satnogs-db URL", each frame's observer as the station.
    It needs the API token: the environment variable PLOVANTIS_SATNOGS_TOKEN, else the file
    satnogs-token in the user's configuration folder (~/.config/plovantis/satnogs-token), which
    is refused while others than its owner may read it. The token is never printed, and sent
    only over https:// (or to a loopback address). Standard error follows the pages; standard
    output gets "satnogs-db URL: N frames, B beacons, M new". Exit 0 when the whole range came;
    1 when it could not complete (a refused token, the network down after 10 tries of a page),
    keeping what was fetched and saying where it stopped.

Options:
  --archive FILE       Also keep what is read in the archive FILE (created when missing).
  --station NAME       Our station's name in the archive and in uploads (conf.ini's STATION).
  --import             Read FILE... into the archive only.
  --export             Write the archive's beacons as CSV (with --from, --to, -o).
  --from TIME          The first reception time --export writes (or --fetch-satnogs takes),
                       "YYYY-MM-DD HH:MM:SS".
  --to TIME            The last reception time --export writes (or --fetch-satnogs takes).
  --passes             List the passes in the archive.
  --send-queue         Send the archive's upload queue to the network's database.
  --upload-timeout SECONDS
                       How long --send-queue tries before it gives up (default 60).
  --dry-run            With --send-queue: print the requests, send and mark nothing.
  --fetch-satnogs      Take the database's frames of --from to --to into the archive.
  --upload             With a live reception and --archive: queue and send what is received.
  --queue-upload       With --import: queue the capture files' frames for upload.
  --latitude DEG       Our latitude, decimal degrees, north positive (conf.ini's LATITUDE).
  --longitude DEG      Our longitude, decimal degrees, east positive (LONGITUDE).
  --norad ID           The satellite's NORAD catalogue number (NORAD_ID).
  --satnogs-url URL    The database's address (SATNOGS_URL, default https://db.satnogs.org).
  --backup COPY        Write a consistent copy of the archive to COPY.
  --forget SOURCE      Remove the receptions from SOURCE (a path or a link's name).
  --kiss-tcp HOST:PORT Receive live over KISS TCP from HOST:PORT (an IPv6 address as
                       [ADDRESS]:PORT).
  --kiss-serial DEVICE[:SPEED]
                       Receive live over KISS from a serial port (/dev/ttyUSB0, COM3) at
                       SPEED baud (default 9600). SPEED is what follows the last ":" when it
                       is all digits, so device names with ":" still work.
  --agw HOST:PORT      Receive live over AGW TCP (AGWPE) from HOST:PORT.
  --capture FILE.kss   The capture file of the live reception (with one of the three links).
  --idle-timeout SECONDS
                       With a TCP link: after SECONDS without a byte from the modem, close
                       the connection and connect again (default 0: off, since a modem is
                       silent between passes). A serial link is never reopened on silence.
  --rotate daily       Start a new capture and CSV at each UTC midnight, named after the day
                       they hold: FILE-YYYY-MM-DD.kss and FILE-YYYY-MM-DD.csv (with -o,
                       OUT-YYYY-MM-DD.csv).
  -o OUT.csv           Write the CSV to OUT.csv. Default: the export name of the last file
                       in load order (live, of FILE.kss), the file's path up to
                       the first "." of its name followed by "_beacon.csv"
                       (pass1.kss -> pass1_beacon.csv). "-o -" writes the CSV to standard
                       output (not live); the counts then go to standard error.
  --all                Write every beacon, without the store's limit of 1000 beacons per
                       load. Beacons are written as they are decoded, so memory stays small
                       for captures of any size.
  --decimal-point C    The decimal point of the values, one character (default "."). It may
                       not be ";", a digit, "-" or a control character. Example: --decimal-point ,
  --format F           Read every file as F: "kiss" (a KISS capture) or "satnogs" (a
                       SatNOGS export), whatever its name.
  -h, --help           Show this text and exit.
  --version            Show the program's version and exit.
  --                   Every argument after it is a file.

A file in which no beacon was found gets a warning on standard error, with a hint when it
reads as the other format (a SatNOGS export read as a capture, or the other way round). The
CSV is still written, with its header line alone when the whole load found no beacon.

Exit status: 0 when every file was read and the CSV was written (live: when the
reception ended by a signal with both files complete); 1 when a file could not be read, or a
capture, the CSV, the archive or standard output could not be written (the reason goes to
standard error); 2 for a wrong command line or an output that is one of the capture files;
3 when every file was read and the CSV written, but no file gave a beacon (1 and 2 take
precedence).
)";

enum class ArchiveCommand { None, Import, Export, Passes, Backup, Forget, SendQueue, Fetch };

constexpr double kMaxUploadTimeout = 7 * 86400;  // a week
constexpr std::int64_t kDefaultFetchDays = 7;

struct Options {
    std::optional<std::string> output;
    std::optional<std::string> archive;
    ArchiveCommand command = ArchiveCommand::None;
    std::string commandName;   // as given, for messages
    std::string commandValue;  // --backup's copy, --forget's source
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::string> station;
    std::optional<CaptureFormat> format;  // by each file's name when not given
    bool all = false;
    char decimalPoint = '.';
    std::vector<std::string> files;
    bool help = false;
    std::optional<LinkSettings> link;  // --kiss-tcp, --kiss-serial or --agw
    std::string linkOption;            // which of them
    std::optional<std::int64_t> idleTimeout;
    bool rotateDaily = false;
    std::optional<std::string> capture;
    bool version = false;
    bool upload = false;       // --upload: live frames queued and sent
    bool queueUpload = false;  // --import --queue-upload
    bool dryRun = false;
    std::optional<double> uploadTimeout;
    // --station, --latitude, --longitude, --norad, --satnogs-url over conf.ini's keys.
    std::vector<cli::SettingOption> settings;
    bool networkSettingGiven = false;  // one of them other than --station
};

// Seconds with an optional "." and decimals, from 0 to the limit.
std::optional<double> ParseSeconds(std::string_view text, double limit) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const auto digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(decimals) ||
        (dot != std::string_view::npos && decimals.empty()) || decimals.size() > 6) {
        return std::nullopt;
    }
    const double seconds = std::stod(std::string(text));
    if (seconds > limit) return std::nullopt;
    return seconds;
}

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
        // A file name: present and not empty.
        auto fileName = [&](std::string_view name) -> std::optional<std::string> {
            const auto path = value(name);
            if (!path) return std::nullopt;
            if (path->empty()) {
                Complain(std::string(name) + " needs a file name");
                return std::nullopt;
            }
            return std::string(*path);
        };
        if (filesOnly || arg == "-" || !arg.starts_with('-')) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            filesOnly = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--all") {
            options.all = true;
        } else if (arg == "--kiss-tcp" || arg == "--agw" || arg == "--kiss-serial") {
            const auto text = value(arg);
            if (!text) return std::nullopt;
            if (options.link) {
                Complain("one link only: " + options.linkOption + " and " + std::string(arg));
                return std::nullopt;
            }
            LinkSettings link;
            link.kind = arg == "--kiss-tcp" ? LinkKind::KissTcp
                        : arg == "--agw"    ? LinkKind::AgwTcp
                                            : LinkKind::KissSerial;
            if (link.kind == LinkKind::KissSerial) {
                const std::optional<SerialDevice> serial = ParseSerialDevice(*text);
                if (!serial) {
                    Complain(
                        "--kiss-serial takes DEVICE[:SPEED] with a speed of 1 to 10000000, "
                        "not \"" +
                        std::string(*text) + "\"");
                    return std::nullopt;
                }
                link.device = serial->device;
                link.speed = serial->speed;
            } else {
                const std::optional<HostPort> peer = ParseHostPort(*text);
                if (!peer) {
                    Complain(std::string(arg) +
                             " takes HOST:PORT with a port of 1 to 65535 (an IPv6 address as "
                             "[ADDRESS]:PORT), not \"" +
                             std::string(*text) + "\"");
                    return std::nullopt;
                }
                link.host = peer->host;
                link.port = peer->port;
            }
            options.link = link;
            options.linkOption = std::string(arg);
        } else if (arg == "--idle-timeout") {
            const auto text = value(arg);
            if (!text) return std::nullopt;
            std::int64_t seconds = 0;
            const bool digits = !text->empty() && text->size() <= 7 &&
                                text->find_first_not_of("0123456789") == std::string_view::npos;
            if (digits) seconds = std::stoll(std::string(*text));
            if (!digits || seconds > kMaxIdleTimeout) {
                Complain("--idle-timeout takes a number of seconds from 0 (off) to " +
                         std::to_string(kMaxIdleTimeout) + ", not \"" + std::string(*text) + "\"");
                return std::nullopt;
            }
            options.idleTimeout = seconds;
        } else if (arg == "--rotate") {
            const auto text = value(arg);
            if (!text) return std::nullopt;
            if (*text != "daily") {
                Complain("--rotate takes \"daily\", not \"" + std::string(*text) + "\"");
                return std::nullopt;
            }
            options.rotateDaily = true;
        } else if (arg == "--archive" || arg == "--station") {
            const auto text = fileName(arg);
            if (!text) return std::nullopt;
            (arg == "--archive" ? options.archive : options.station) = *text;
            if (arg == "--station") options.settings.push_back({"STATION", *text, "--station"});
        } else if (arg == "--latitude" || arg == "--longitude" || arg == "--norad" ||
                   arg == "--satnogs-url") {
            const auto text = value(arg);
            if (!text) return std::nullopt;
            const std::string key = arg == "--latitude"    ? "LATITUDE"
                                    : arg == "--longitude" ? "LONGITUDE"
                                    : arg == "--norad"     ? "NORAD_ID"
                                                           : "SATNOGS_URL";
            SatnogsSettings check;
            if (const std::optional<std::string> refused =
                    SetSatnogsSetting(check, key, *text, arg)) {
                Complain(*refused);
                return std::nullopt;
            }
            options.settings.push_back({key, std::string(*text), std::string(arg)});
            options.networkSettingGiven = true;
        } else if (arg == "--upload") {
            options.upload = true;
        } else if (arg == "--queue-upload") {
            options.queueUpload = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--upload-timeout") {
            const auto text = value(arg);
            if (!text) return std::nullopt;
            options.uploadTimeout = ParseSeconds(*text, kMaxUploadTimeout);
            if (!options.uploadTimeout) {
                Complain("--upload-timeout takes a number of seconds from 0 to " +
                         std::to_string(static_cast<std::int64_t>(kMaxUploadTimeout)) +
                         " (decimals after a \".\"), not \"" + std::string(*text) + "\"");
                return std::nullopt;
            }
        } else if (arg == "--import" || arg == "--export" || arg == "--passes" ||
                   arg == "--backup" || arg == "--forget" || arg == "--send-queue" ||
                   arg == "--fetch-satnogs") {
            if (options.command != ArchiveCommand::None) {
                Complain(std::string(arg) + " and " + options.commandName +
                         " cannot be given together");
                return std::nullopt;
            }
            options.commandName = arg;
            if (arg == "--import") options.command = ArchiveCommand::Import;
            if (arg == "--export") options.command = ArchiveCommand::Export;
            if (arg == "--passes") options.command = ArchiveCommand::Passes;
            if (arg == "--send-queue") options.command = ArchiveCommand::SendQueue;
            if (arg == "--fetch-satnogs") options.command = ArchiveCommand::Fetch;
            if (arg == "--backup" || arg == "--forget") {
                const auto text = fileName(arg);
                if (!text) return std::nullopt;
                options.command =
                    arg == "--backup" ? ArchiveCommand::Backup : ArchiveCommand::Forget;
                options.commandValue = *text;
            }
        } else if (arg == "--from" || arg == "--to") {
            const auto text = value(arg);
            if (!text) return std::nullopt;
            const std::optional<std::int64_t> time =
                text->size() == kTimeTextLength ? UtcSecondsOfText(*text) : std::nullopt;
            if (!time) {
                Complain(std::string(arg) +
                         " takes a UTC date and time \"YYYY-MM-DD HH:MM:SS\", not \"" +
                         std::string(*text) + "\"");
                return std::nullopt;
            }
            (arg == "--from" ? options.from : options.to) = time;
        } else if (arg == "--capture") {
            const auto path = fileName(arg);
            if (!path) return std::nullopt;
            options.capture = *path;
        } else if (arg == "-o") {
            const auto out = fileName(arg);
            if (!out) return std::nullopt;
            options.output = *out;
        } else if (arg == "--format" || arg.starts_with("--format=")) {
            std::optional<std::string_view> name;
            if (arg == "--format") {
                name = value(arg);
                if (!name) return std::nullopt;
            } else {
                name = arg.substr(std::string_view("--format=").size());
            }
            if (*name == "kiss") {
                options.format = CaptureFormat::Kiss;
            } else if (*name == "satnogs") {
                options.format = CaptureFormat::Satnogs;
            } else {
                Complain("--format takes \"kiss\" or \"satnogs\", not \"" + std::string(*name) +
                         "\"");
                return std::nullopt;
            }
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
    if (options.command != ArchiveCommand::None && !options.archive) {
        Complain(options.commandName + " needs --archive FILE");
        return std::nullopt;
    }
    if ((options.from || options.to) && options.command != ArchiveCommand::Export &&
        options.command != ArchiveCommand::Fetch) {
        Complain("--from and --to are for --export and --fetch-satnogs");
        return std::nullopt;
    }
    if (options.from && options.to && *options.from > *options.to) {
        Complain("--from is later than --to");
        return std::nullopt;
    }
    if ((options.uploadTimeout || options.dryRun) && options.command != ArchiveCommand::SendQueue) {
        Complain("--upload-timeout and --dry-run are for --send-queue");
        return std::nullopt;
    }
    if (options.queueUpload && options.command != ArchiveCommand::Import) {
        Complain("--queue-upload is for --import");
        return std::nullopt;
    }
    if (options.upload && !options.link) {
        Complain("--upload is for live reception (--kiss-tcp, --kiss-serial, --agw)");
        return std::nullopt;
    }
    if (options.upload && !options.archive) {
        Complain("--upload needs --archive FILE: the upload queue is kept in the archive");
        return std::nullopt;
    }
    if (options.networkSettingGiven && !options.upload &&
        options.command != ArchiveCommand::SendQueue && options.command != ArchiveCommand::Fetch) {
        Complain(
            "--latitude, --longitude, --norad and --satnogs-url are for --upload, --send-queue "
            "and --fetch-satnogs");
        return std::nullopt;
    }
    if (options.command == ArchiveCommand::Import && (options.all || options.output)) {
        Complain("--import writes no CSV and takes no --all or -o");
        return std::nullopt;
    }
    if (options.command != ArchiveCommand::None && options.command != ArchiveCommand::Import &&
        (options.all || options.format || options.link || !options.files.empty())) {
        Complain(options.commandName + " reads no files and takes no --all, --format or link");
        return std::nullopt;
    }
    if (options.command != ArchiveCommand::None && options.command != ArchiveCommand::Export &&
        options.command != ArchiveCommand::Import && options.output) {
        Complain(options.commandName + " takes no -o");
        return std::nullopt;
    }
    if (options.link.has_value() != options.capture.has_value()) {
        Complain(options.link ? options.linkOption + " needs --capture FILE.kss"
                              : "--capture is for --kiss-tcp, --kiss-serial and --agw");
        return std::nullopt;
    }
    if (!options.link && (options.idleTimeout || options.rotateDaily)) {
        Complain("--idle-timeout and --rotate are for live reception");
        return std::nullopt;
    }
    if (options.link && (options.all || options.format || !options.files.empty())) {
        Complain(options.linkOption +
                 " reads no files and takes no --all or --format (the capture is --capture)");
        return std::nullopt;
    }
    if (options.link) {
        if (options.idleTimeout && *options.idleTimeout > 0 &&
            LinkKindOf(options.link->kind).transport != LinkTransport::Tcp) {
            // Reopening a serial port toggles DTR, which resets many TNCs.
            Complain(
                "--idle-timeout is for TCP links; a serial link is reopened only when "
                "its device fails");
            return std::nullopt;
        }
        options.link->idleTimeoutSeconds = options.idleTimeout.value_or(0);
        options.link->rotateDaily = options.rotateDaily;
    }
    return options;
}

// The path with its file name's extension, if any, replaced by ".csv".
std::string WithCsvExtension(const std::string& path) {
    const std::size_t nameStart = path.find_last_of("/\\") + 1;  // npos + 1 == 0
    const std::size_t dot = path.rfind('.');
    const std::size_t end = dot == std::string::npos || dot <= nameStart ? path.size() : dot;
    return path.substr(0, end) + ".csv";
}

// --- Interruption ---
// SIGINT or SIGTERM (and SIGHUP) stops the load between blocks of a capture, and the output's
// temporary file is removed as the program unwinds; then the program ends by that signal.

using cli::CatchStopSignals;
using cli::EndBySignal;
using cli::StopSignalled;

// --- Output ---

constexpr std::string_view kStandardOutput = "-";

// The counts and the closing line go to standard output, unless the CSV goes there.
std::ostream& Progress(const std::string& output) {
    return output == kStandardOutput ? std::cerr : std::cout;
}

void PrintCounts(std::ostream& progress, std::string_view beacons, std::int32_t extendedBeacons) {
    progress << "Beacons: " << beacons << '\n' << "extBeacons: " << extendedBeacons << '\n';
}

// Where no output could be named: says so, after the files were read and reported.
int ReportNoOutput(const std::string& lastFile) {
    Complain("no CSV file written: " + lastFile +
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

// How the load of both modes reads its files and reports after each.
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

// The load of both modes: each file read in its format, its List5 lines printed after it, and
// for an export its skipped lines on stderr, for a file without beacons a warning.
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
int DecodeIntoStore(const std::vector<std::string>& files, AtomicFileWriter* file,
                    const Options& options, std::ostream& progress, FrameTap* tap) {
    Module1 m;
    StartLoad(m);
    LoadPlan plan;
    plan.format = options.format;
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
    if (file == nullptr) return ReportNoOutput(files.back());
    file->write(
        BuildCsv(m.Beacons, m.BeaconCount.asNumber(), ChannelCaptions(), options.decimalPoint));
    return Outcome(Report(file->commit(), file->path()), load);
}

// Every beacon, straight from the decoder into the file; the first failed write ends the load.
int DecodeAll(const std::vector<std::string>& files, AtomicFileWriter* file, const Options& options,
              std::ostream& progress, FrameTap* tap) {
    std::optional<CsvWriter> writer;
    if (file != nullptr) writer.emplace(*file, ChannelCaptions(), options.decimalPoint);
    Module1 m;
    StartLoad(m);
    std::int64_t beacons = 0;
    const BeaconStream stream = [&](const BeaconRecord& beacon) {
        ++beacons;
        if (writer) writer->append(beacon);
    };
    LoadPlan plan;
    plan.format = options.format;
    plan.stream = &stream;
    plan.tap = tap;
    plan.beaconCount = [&beacons] { return std::to_string(beacons); };
    plan.found = [&] { return beacons + m.ExtendedBeaconCount; };
    plan.stopRequested = [file] { return StopSignalled() || (file != nullptr && file->failed()); };
    const LoadResult load = LoadFiles(m, files, plan, progress);
    if (StopSignalled()) return kInterrupted;
    if (file == nullptr) return ReportNoOutput(files.back());
    return Outcome(Report(file->commit(), file->path()), load);
}

// STATION and SATELLITE_CALL of conf.ini, found as the window finds it; --station wins.
ImportSettings ArchiveSettings(const Options& options) {
    StartupSettings conf;
    ApplyConfIniFile(FindConfIni(), conf);
    ImportSettings settings;
    if (!conf.station.empty()) settings.station = conf.station;
    if (options.station) settings.station = *options.station;
    settings.satelliteCall = conf.satelliteCall;
    return settings;
}

std::unique_ptr<Archive> OpenArchiveOf(const Options& options, bool readOnly) {
    std::string reason;
    ArchiveOptions archiveOptions;
    archiveOptions.readOnly = readOnly;
    std::unique_ptr<Archive> archive = Archive::Open(*options.archive, reason, archiveOptions);
    if (!archive) Complain(reason);
    return archive;
}

// The archive commands of their own; nullopt for a run that is a load.
std::optional<int> RunArchiveCommand(const Options& options) {
    if (options.command == ArchiveCommand::None) return std::nullopt;
    if (options.command == ArchiveCommand::Import && options.files.empty()) {
        Complain("--import needs at least one file");
        return kUsage;
    }
    if (options.command == ArchiveCommand::SendQueue || options.command == ArchiveCommand::Fetch) {
        // A signal ends the sending or the fetch at once; what was done is kept.
        cli::CatchStopSignals(true);
    }
    const bool readOnly = options.command == ArchiveCommand::Export ||
                          options.command == ArchiveCommand::Passes ||
                          options.command == ArchiveCommand::Backup;
    std::unique_ptr<Archive> archive = OpenArchiveOf(options, readOnly);
    if (!archive) return kNotWritten;
    switch (options.command) {
        case ArchiveCommand::Import: {
            ImportSettings settings = ArchiveSettings(options);
            settings.queueUpload = options.queueUpload;
            return cli::ImportFiles(*archive, options.files, options.format, settings);
        }
        case ArchiveCommand::SendQueue: {
            cli::SendQueueOptions send;
            send.timeoutSeconds = options.uploadTimeout.value_or(send.timeoutSeconds);
            send.dryRun = options.dryRun;
            return cli::SendQueue(*archive, cli::SettingsWithOptions(options.settings), send);
        }
        case ArchiveCommand::Fetch: {
            const std::int64_t to = options.to.value_or(SystemUtcSeconds());
            const std::int64_t from = options.from.value_or(to - kDefaultFetchDays * 86400);
            return cli::FetchIntoArchive(*archive, cli::SettingsWithOptions(options.settings), from,
                                         to, ArchiveSettings(options));
        }
        case ArchiveCommand::Export:
            return cli::ExportBeacons(*archive, options.from, options.to,
                                      options.output.value_or(CsvExportPath(*options.archive)),
                                      options.decimalPoint);
        case ArchiveCommand::Passes:
            return cli::ListPasses(*archive);
        case ArchiveCommand::Backup:
            return cli::BackupArchive(*archive, options.commandValue);
        case ArchiveCommand::Forget:
            return cli::ForgetSource(*archive, options.commandValue);
        case ArchiveCommand::None:
            break;
    }
    return kUsage;
}

// After a load with --archive: the archive's failure is said, and counts as a file not written.
int WithArchiveOutcome(int result, ArchiveImport* import, const std::string& path) {
    if (import == nullptr || import->finish()) return result;
    Complain("the archive " + path + " " + import->error());
    return result == kSuccess || result == kNoBeacon ? kNotWritten : result;
}

int Run(int argc, char** argv) {
    const std::optional<Options> options = ParseArguments(argc, argv);
    if (!options) return kUsage;
    if (options->help) {
        std::cout << kUsageText;
        return std::cout.flush() ? kSuccess : kNotWritten;
    }
    if (options->version) {
        std::cout << kProgram << ' ' << PLOVANTIS_VERSION << '\n';
        return std::cout.flush() ? kSuccess : kNotWritten;
    }
    if (const std::optional<int> refused = cli::RefuseArchiveAsOtherFile(
            options->archive,
            {options->output, options->capture, options->rotateDaily, options->files,
             options->command == ArchiveCommand::Backup ? options->commandValue
                                                        : std::optional<std::string>()})) {
        return *refused;
    }
    if (const std::optional<int> done = RunArchiveCommand(*options)) return *done;
    std::unique_ptr<Archive> archive;
    std::optional<ArchiveImport> import;
    if (options->archive) {
        archive = OpenArchiveOf(*options, false);
        if (!archive) return kNotWritten;
        ImportSettings settings = ArchiveSettings(*options);
        settings.transactionPerFrame = options->link.has_value();
        if (options->link) settings.notice = cli::SayDuringReception;
        settings.queueUpload = options->upload;
        import.emplace(*archive, settings);
    }
    ArchiveImport* tap = import ? &*import : nullptr;
    // --upload: the sender runs beside the reception from the start, and stops with it.
    std::optional<cli::LiveUpload> upload;
    if (options->upload && tap != nullptr) {
        upload.emplace(*tap, *options->archive, cli::SettingsWithOptions(options->settings));
    }
    if (options->link) {
        // Rotated, the day's CSV is named as its capture: station-2026-12-13.kss and .csv.
        const std::string output =
            options->output.value_or(options->rotateDaily ? WithCsvExtension(*options->capture)
                                                          : CsvExportPath(*options->capture));
        if (output == kStandardOutput) {
            Complain("-o - is for capture files; " + options->linkOption +
                     " writes its CSV into a file");
            return kUsage;
        }
        if (WouldBeSameFile(*options->capture, output)) {
            Complain("the CSV file and the capture are the same file: " + output +
                     " (name another file with -o)");
            return kUsage;
        }
        // From here on a signal ends the reception cleanly, the reading of the capture included.
        CatchStopSignals(true);
        FrameTap* liveTap = upload ? static_cast<FrameTap*>(&*upload) : tap;
        const int received = cli::ReceiveLive(
            {*options->link, *options->capture, output, options->decimalPoint, liveTap});
        if (upload) upload->stop();  // what is not sent stays queued
        const int result = WithArchiveOutcome(received, tap, options->archive.value_or(""));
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
    if (output) {
        if (const std::optional<std::string> capture = CaptureAtOutput(files, *output)) {
            Complain("the CSV file " + *output + " would overwrite the capture file " + *capture +
                     "; nothing was read or written (name another file with -o)");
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
            result = options->all ? DecodeAll(files, out, *options, progress, tap)
                                  : DecodeIntoStore(files, out, *options, progress, tap);
        }
    }  // an output not committed removes its temporary file here
    if (result != kInterrupted)
        result = WithArchiveOutcome(result, tap, options->archive.value_or(""));
    if (result == kInterrupted) Complain("stopped by a signal; no CSV file written");
    if (StopSignalled()) {
        if (tap != nullptr) tap->finish();  // what was read is kept
        std::cout.flush();
        EndBySignal(cli::StopSignal());
    }
    if (!std::cout.flush()) {
        Complain("cannot write to standard output");
        return result == kSuccess || result == kNoBeacon ? kNotWritten : result;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> arguments = cli::Utf8Arguments(argc, argv);
        std::vector<char*> utf8Argv;
        for (std::string& argument : arguments) utf8Argv.push_back(argument.data());
        utf8Argv.push_back(nullptr);
        return Run(static_cast<int>(arguments.size()), utf8Argv.data());
    } catch (const std::bad_alloc&) {
        // Unwinding removed any temporary output file; an earlier output stays as it was.
        Complain("out of memory; nothing was written");
        return kNotWritten;
    }
}
