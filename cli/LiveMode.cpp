/*
 * Declares the live-reception options and their rules, and runs a reception. There is one option
 * per entry of LinkKinds, plus --capture, --idle-timeout and --rotate. A link option's taker
 * parses HOST:PORT or DEVICE[:SPEED] into LiveModeOptions::link and keeps the option's name for
 * messages. The rules then pair --capture with exactly one link and refuse files, --all and
 * --format beside a link. RunLive derives the CSV or JSON Lines path from the capture and refuses
 * standard output or the capture itself as that path. It then turns on stop signals, receives, and
 * lets an archive tap, when given, settle the exit status.
 */
#include "LiveMode.h"

#include "ArchiveMode.h"
#include "BatchMode.h"
#include "LiveReception.h"
#include "ModeCommon.h"
#include "StopSignals.h"
#include "output/BeaconLines.h"
#include "platform/FileChecks.h"

namespace plovantis::cli {

namespace {

// 604800 seconds; larger values are refused.
constexpr std::int64_t kMaxIdleTimeout = 7 * 86400;  // a week

constexpr std::string_view kHeading = "Live reception:";

constexpr std::string_view kText =
    R"(Live reception (--kiss-tcp, --kiss-serial, --agw): receives from a modem and records every data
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
writes for FILE.kss), flushed line by line, so that "tail -f OUT.csv" shows the pass. With
--json the same holds for its JSON Lines. Standard output gets one line per beacon: its
reception time, "beacon", its number and its call sign. Standard error reports link changes,
each line after the UTC time ("2026-12-13T06:19:38Z "). A refused or lost connection, or a
serial device that fails or is missing (a USB TNC unplugged), is tried again every 2 seconds.
TCP links use keepalive (first probe after 60 s of quiet, then every 10 s, 6 probes), so a peer
that vanished is noticed within about 2 minutes and connected to again. SIGINT (Ctrl+C),
SIGTERM or SIGHUP ends the reception at any moment, the reading of the capture included: both
files are closed complete (stopped during that reading, the CSV is left as it was), and the
exit status is 0. A standard output that can no longer be written (| head) or a file size limit
ends it with the exit status 1, the capture ending with its last whole frame and the CSV with
its last whole line. Frames whose command byte is not a data frame's, and pieces longer than
64 KiB, are not recorded.
)";

// Serial links take a device and an optional speed; every other transport takes a host and a port.
std::string Placeholder(const LinkKindInfo& kind) {
    return kind.transport == LinkTransport::Serial ? "DEVICE[:SPEED]" : "HOST:PORT";
}

std::string LinkHelp(const LinkKindInfo& kind) {
    const std::string label(kind.label);
    if (kind.transport == LinkTransport::Serial) {
        return "Receive live over " + label +
               " from a serial port (/dev/ttyUSB0, COM3) at\n"
               "SPEED baud (default 9600). SPEED is what follows the last \":\" when it\n"
               "is all digits, so device names with \":\" still work.";
    }
    return "Receive live over " + label + " from HOST:PORT (an IPv6 address as\n[ADDRESS]:PORT).";
}

// Each call replaces options.link. A second link option is refused by the oneOf group "link",
// whose message names both options.
std::optional<std::string> TakeLink(const LinkKindInfo& kind, const std::string& text,
                                    LiveModeOptions& options) {
    LinkSettings link;
    link.kind = kind.kind;
    if (kind.transport == LinkTransport::Serial) {
        const std::optional<SerialDevice> serial = ParseSerialDevice(text);
        if (!serial) {
            return std::string(kind.option) +
                   " takes DEVICE[:SPEED] with a speed of 1 to 10000000, not \"" + text + "\"";
        }
        link.device = serial->device;
        link.speed = serial->speed;
    } else {
        const std::optional<HostPort> peer = ParseHostPort(text);
        if (!peer) {
            return std::string(kind.option) +
                   " takes HOST:PORT with a port of 1 to 65535 (an IPv6 address as "
                   "[ADDRESS]:PORT), not \"" +
                   text + "\"";
        }
        link.host = peer->host;
        link.port = peer->port;
    }
    options.link = link;
    options.linkOption = std::string(kind.option);
    return std::nullopt;
}

// The path with its file name's extension, if any, replaced by extension.
std::string WithExtension(const std::string& path, std::string_view extension) {
    // Examples: "cap.kss" gives "cap" plus the extension. In "/data/st.a/cap", the only dot lies
    // before the name, so the extension is appended to the whole path. ".hidden" (dot at 0, name
    // at 0) becomes ".hidden" plus the extension.
    const std::size_t nameStart = path.find_last_of("/\\") + 1;  // npos + 1 == 0
    const std::size_t dot = path.rfind('.');
    const std::size_t end = dot == std::string::npos || dot <= nameStart ? path.size() : dot;
    return path.substr(0, end) + std::string(extension);
}

}  // namespace

// In LinkKinds' order; the rules in both modes list the links by these names.
std::vector<std::string> LinkOptionNames() {
    std::vector<std::string> names;
    for (const LinkKindInfo& kind : LinkKinds()) names.emplace_back(kind.option);
    return names;
}

void DeclareLiveOptions(CommandLine& line, LiveModeOptions& options) {
    std::string links;
    for (const LinkKindInfo& kind : LinkKinds()) {
        // Puts ", " between the links and " or " before the last one. The address comparison, and
        // the &kind captured by each taker below, need LinkKinds() to hand out the same stored
        // elements on every call.
        if (!links.empty()) links += &kind == &LinkKinds().back() ? " or " : ", ";
        links += std::string(kind.option) + " " + Placeholder(kind);
    }
    line.section(
        "       plovantis-decode LINK --capture FILE.kss [-o OUT.csv] [--decimal-point C]\n"
        "                        [--idle-timeout SECONDS] [--rotate daily] [--archive FILE "
        "[--upload] [--influx]]\n"
        "         where LINK is " +
            links + "\n",
        std::string(kHeading), std::string(kText));
    for (const LinkKindInfo& kind : LinkKinds()) {
        line.value(
            std::string(kind.option), Placeholder(kind), LinkHelp(kind),
            [&options, &kind](const std::string& text) { return TakeLink(kind, text, options); });
    }
    line.oneOf("link", LinkOptionNames(), [](std::string_view first, std::string_view later) {
        return "one link only: " + std::string(first) + " and " + std::string(later);
    });
    line.nonEmpty("--capture", "FILE.kss",
                  "The capture file of the live reception (with one of the three links).",
                  [&options](const std::string& path) { options.capture = path; });
    line.value("--idle-timeout", "SECONDS",
               "With a TCP link: after SECONDS without a byte from the modem, close\n"
               "the connection and connect again (default 0: off, since a modem is\n"
               "silent between passes). A serial link is never reopened on silence.",
               [&options](const std::string& text) -> std::optional<std::string> {
                   // At most seven digits keeps stoll in range and still covers a week. Examples:
                   // "86400" is taken, "604801" exceeds kMaxIdleTimeout and is refused, and an
                   // empty text, a sign or a fraction fails the digit test.
                   const bool digits = !text.empty() && text.size() <= 7 &&
                                       text.find_first_not_of("0123456789") == std::string::npos;
                   const std::int64_t seconds = digits ? std::stoll(text) : 0;
                   if (!digits || seconds > kMaxIdleTimeout) {
                       return "--idle-timeout takes a number of seconds from 0 (off) to " +
                              std::to_string(kMaxIdleTimeout) + ", not \"" + text + "\"";
                   }
                   options.idleTimeout = seconds;
                   return std::nullopt;
               });
    line.value("--rotate", "daily",
               "Start a new capture and CSV at each UTC midnight, named after the day\n"
               "they hold: FILE-YYYY-MM-DD.kss and FILE-YYYY-MM-DD.csv (with -o,\n"
               "OUT-YYYY-MM-DD.csv; .jsonl with --json).",
               [&options](const std::string& text) -> std::optional<std::string> {
                   // Only the literal "daily" is accepted; any other value, even another case of
                   // it, is refused.
                   if (text != "daily") return "--rotate takes \"daily\", not \"" + text + "\"";
                   options.rotateDaily = true;
                   return std::nullopt;
               });
}

void DeclareLiveRules(CommandLine& line, LiveModeOptions& options) {
    const std::vector<std::string> links = LinkOptionNames();
    // This rule and the next make a link and --capture come only together; either one alone breaks
    // a rule.
    line.needs(links, {"--capture"}, [](std::string_view link) {
        return std::string(link) + " needs --capture FILE.kss";
    });
    line.needs({"--capture"}, links,
               [links](std::string_view) { return "--capture is for " + ListWithAnd(links); });
    line.needs({"--idle-timeout", "--rotate"}, links, [](std::string_view) {
        return "--idle-timeout and --rotate are for live reception";
    });
    // kFiles covers the positional arguments and everything after "--".
    line.excludes(links, {std::string(kFiles), "--all", "--format"}, [](std::string_view link) {
        return std::string(link) +
               " reads no files and takes no --all or --format (the capture is --capture)";
    });
    // Runs after parse, on the values taken. A kind whose LinkKindOf entry has no idleTimeout
    // refuses any timeout above 0.
    line.check([&options]() -> std::optional<std::string> {
        // Reopening a serial port toggles DTR, which resets many TNCs.
        if (options.link && options.idleTimeout > 0 &&
            !LinkKindOf(options.link->kind).idleTimeout) {
            return "--idle-timeout is for TCP links; a serial link is reopened only when its "
                   "device fails";
        }
        return std::nullopt;
    });
}

int RunLive(const LiveModeOptions& live, const OutputOptions& outputOptions, ArchiveTap* archive) {
    const bool json = outputOptions.format == BeaconFormat::JsonLines;
    // kind names the format in messages. Without -o, a rotated reception swaps the capture's
    // extension ("station.kss" gives "station.csv" or "station.jsonl"); otherwise the path comes
    // from BeaconExportPath.
    const std::string kind(BeaconFormatName(outputOptions.format));
    // Rotated, the day's file is named as its capture: station-2026-12-13.kss and .csv.
    const std::string output = outputOptions.output.value_or(
        live.rotateDaily ? WithExtension(*live.capture, json ? ".jsonl" : ".csv")
                         : BeaconExportPath(*live.capture, outputOptions.format));
    // Capture files may be decoded to standard output, but a live reception always writes a file;
    // "-" is refused with the usage status.
    if (output == "-") {
        Complain("-o - is for capture files; " + live.linkOption + " writes its " + kind +
                 " into a file");
        return kUsage;
    }
    // Refuses, for example, -o station.kss with --capture station.kss, which would write beacons
    // over the capture.
    if (WouldBeSameFile(*live.capture, output)) {
        Complain("the " + kind + " file and the capture are the same file: " + output +
                 " (name another file with -o)");
        return kUsage;
    }
    LiveOptions options;
    options.link = *live.link;
    options.link.idleTimeoutSeconds = live.idleTimeout;
    options.link.rotateDaily = live.rotateDaily;
    options.capture = *live.capture;
    options.csv = output;
    options.json = json;
    options.decimalPoint = outputOptions.decimalPoint;
    // Without an archive, the reception gets neither an archive tap nor an InfluxDB writer.
    options.tap = archive != nullptr ? archive->tap() : nullptr;
    options.influx = archive != nullptr ? archive->influx() : nullptr;
    // From here on a signal ends the reception cleanly, the reading of the capture included.
    CatchStopSignals(true);
    const int received = ReceiveLive(options);
    int result = received;
    if (archive != nullptr) {
        archive->stopUpload();  // what is not sent stays queued
        // The archive turns the reception's status into the run's, taking its own upload and
        // writing into account.
        result = archive->outcome(received);
    }
    if (!std::cout.flush()) {
        Complain("cannot write to standard output");
        // A failed flush turns success into 1 but keeps any other failure's status.
        return result == kSuccess ? kNotWritten : result;
    }
    return result;
}

}  // namespace plovantis::cli
