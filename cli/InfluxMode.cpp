/*
 * Declares the InfluxDB options and their rules on a CommandLine, and runs both ways of writing to
 * InfluxDB: a one-off sync of an open archive (RunSendInflux) and a live writer fed by a reception
 * (LiveInflux). Both start in Prepare. Prepare lays the settings options over conf.ini's INFLUX_*
 * keys, picks the destination with the NORAD id from the network settings, and looks up the token.
 * When any of these steps fails, it complains and returns nothing. The option takers only check
 * and record each setting; the settings are applied later, in the order given.
 * DeclareInfluxOptions belongs before parse, and DeclareInfluxRules before checkRules.
 */
#include "InfluxMode.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "LiveMode.h"
#include "LiveReception.h"
#include "ModeCommon.h"
#include "NetworkMode.h"
#include "StopSignals.h"
#include "input/ConfIni.h"
#include "network/Http.h"
#include "network/InfluxToken.h"
#include "platform/ProgramPlaces.h"

namespace plovantis::cli {

namespace {

// Shown in the usage synopsis under the other modes' lines.
constexpr std::string_view kSynopsis =
    R"(       plovantis-decode --archive FILE --send-influx [--upload-timeout SECONDS]
         with the settings --influx-url, --influx-db or --influx-org and --influx-bucket, --norad
)";

constexpr std::string_view kHeading = "InfluxDB:";

constexpr std::string_view kText =
    R"(The team's time-series database (InfluxDB): the archive's beacons as points, one per beacon,
measurement the NORAD id (NORAD_ID or --norad; "plovantis" when it is not set), tag "station"
(the station of the frame's earliest reception), the 49 named channels as fields under the
CSV's column names (the channels divided by 1000 as floats, all others as integers), time the
reception time (beacons of one second 1 ms apart). Beacons without a time are not written. The
settings are conf.ini's INFLUX_URL (the server, http:// or https://), and INFLUX_DB (the 1.x
API /write, also served by 2.x and 3.x) or INFLUX_ORG with INFLUX_BUCKET (the 2.x API
/api/v2/write); the options --influx-url, --influx-db, --influx-org and --influx-bucket override
them. A token (2.x, or 1.x with authentication) is taken only from the environment variable
PLOVANTIS_INFLUX_TOKEN, else the file influx-token in the user's configuration folder
(~/.config/plovantis/influx-token, readable by its owner only); it is never printed, and sent
only over https:// (or to a loopback address).
  --send-influx writes what the destination (server, database or org and bucket, measurement)
    does not hold yet: the archive keeps what it has written there. Points are sent thousands
    per request, gzip-compressed; a 5xx, a 429 or a broken connection is tried again after the
    back-off (honouring Retry-After), and any other refusal ends the run with the server's
    message. A frame whose time moved earlier (an earlier reception archived later) has its old
    point deleted and its new one written. Standard output gets "N points written to URL";
    exit 0 when the destination holds the archive's beacons, 1 when the server could not be
    reached within --upload-timeout seconds (default 60) or refused the points. A kill or a
    signal at any moment loses and duplicates nothing; the next run goes on.
  --influx (with a live reception and --archive): each beacon the reception archives is also
    written, in the background, at least once a second; the reception never waits for it.
)";

// One settings option: its name, its placeholder, the conf.ini key it overrides and its help. The
// same table drives the declarations and the rule that these options need --send-influx or
// --influx.
struct SettingOptionRow {
    const char* option;
    const char* placeholder;
    const char* key;
    const char* help;
};

constexpr SettingOptionRow kInfluxSettingOptions[] = {
    {"--influx-url", "URL", "INFLUX_URL", "InfluxDB's address (conf.ini's INFLUX_URL)."},
    {"--influx-db", "NAME", "INFLUX_DB", "InfluxDB's database, for the 1.x API (INFLUX_DB)."},
    {"--influx-org", "ORG", "INFLUX_ORG", "InfluxDB's organisation, for the 2.x API (INFLUX_ORG)."},
    {"--influx-bucket", "BUCKET", "INFLUX_BUCKET",
     "InfluxDB's bucket, for the 2.x API (INFLUX_BUCKET)."},
};

void Say(const std::string& message) {
    Complain(message);
}

// conf.ini is applied first, then each option in the order given, so the options override the
// file. SetInfluxSetting's refusal is ignored here because each value was already checked when it
// was taken.
InfluxSettings InfluxSettingsWithOptions(const std::vector<SettingOption>& options) {
    InfluxSettings settings;
    const std::string conf = FindConfIni();
    // A conf.ini that cannot be read leaves the settings as they start. Each problem in it is
    // reported with the file's path, and the remaining keys are still applied.
    if (const std::optional<std::string> content = ReadConfIniFile(conf)) {
        for (const std::string& problem : ApplyInfluxConfIni(*content, settings)) {
            Say(conf + ": " + problem);
        }
    }
    for (const SettingOption& option : options) {
        SetInfluxSetting(settings, option.key, option.value, option.option);
    }
    return settings;
}

// What both write modes need. Prepare always replaces the back-off bounds with the network
// settings' values.
struct Ready {
    std::optional<InfluxDestination> destination;
    std::optional<std::string> token;
    std::string tokenFrom;
    double retryMin = 2;
    double retryMax = 600;
};

// The destination and token, or nothing after a complaint.
std::optional<Ready> Prepare(const ArchiveModeOptions& archive, const NetworkOptions& network) {
    // The network settings supply the NORAD id that names the measurement and the retry back-off
    // bounds.
    const SatnogsSettings satnogs = NetworkSettings(archive, network);
    const InfluxSettings settings = InfluxSettingsWithOptions(network.influx.settings);
    InfluxDestinationChoice choice = ChooseInfluxDestination(settings, satnogs.noradId);
    if (!choice.destination) {
        Say(choice.problem);
        return std::nullopt;
    }
    // Only a non-empty problem ends the preparation; otherwise the token found, whatever it holds,
    // is passed on.
    const TokenLookup token = FindInfluxToken();
    if (!token.problem.empty()) {
        Say(token.problem);
        return std::nullopt;
    }
    Ready ready;
    ready.destination = std::move(choice.destination);
    ready.token = token.token;
    // tokenFrom names the token's source in messages. It is the variable's name when the variable
    // is set and non-empty, else the token file's path, matching the order in which the help text
    // says the token is looked up.
    const char* variable = std::getenv(kInfluxTokenVariable);
    ready.tokenFrom = variable != nullptr && *variable != '\0' ? std::string(kInfluxTokenVariable)
                                                               : InfluxTokenPath();
    ready.retryMin = satnogs.retryMinSeconds;
    ready.retryMax = satnogs.retryMaxSeconds;
    return ready;
}

}  // namespace

void DeclareInfluxOptions(CommandLine& line, InfluxOptions& options, ArchiveModeOptions& archive) {
    line.section(std::string(kSynopsis), std::string(kHeading), std::string(kText));
    // The oneOf at the end of this function puts --send-influx in the group of archive commands,
    // so it cannot be combined with another command.
    line.flag("--send-influx", "Write the archive's beacons that InfluxDB lacks.",
              [&archive] { archive.command = ArchiveCommand::SendInflux; });
    line.flag("--influx",
              "With a live reception and --archive: write each beacon to InfluxDB\n"
              "as it is archived.",
              [&options] { options.live = true; });
    for (const SettingOptionRow& row : kInfluxSettingOptions) {
        // Each value is tried on a scratch InfluxSettings at parse time, so a bad one is refused
        // at once under its option's name. Only the raw text is kept, to be applied over conf.ini
        // in Prepare. The row is captured by copy.
        line.value(row.option, row.placeholder, row.help,
                   [&options, row](const std::string& text) -> std::optional<std::string> {
                       InfluxSettings check;
                       if (std::optional<std::string> refused =
                               SetInfluxSetting(check, row.key, text, row.option)) {
                           return refused;
                       }
                       options.settings.push_back({row.key, text, row.option});
                       return std::nullopt;
                   });
    }
    line.oneOf(std::string(kCommandGroup), {"--send-influx"});
}

void DeclareInfluxRules(CommandLine& line) {
    const std::vector<std::string> links = LinkOptionNames();
    std::string linkList;
    // Joins the link options with commas only: for links A, B and C it gives "A, B, C".
    for (const std::string& link : links) linkList += (linkList.empty() ? "" : ", ") + link;
    line.needs({"--influx"}, links, [linkList](std::string_view) {
        return "--influx is for live reception (" + linkList + ")";
    });
    line.needs({"--influx"}, {"--archive"}, [](std::string_view) {
        return "--influx needs --archive FILE: the points are written from the archive";
    });
    std::vector<std::string> settings;
    for (const SettingOptionRow& row : kInfluxSettingOptions) settings.emplace_back(row.option);
    // The message names all four settings options, whichever one was given.
    line.needs(settings, {"--send-influx", "--influx"}, [settings](std::string_view) {
        return ListWithAnd(settings) + " are for --send-influx and --influx";
    });
}

int RunSendInflux(Archive& archive, const ArchiveModeOptions& options,
                  const NetworkOptions& network) {
    const std::optional<Ready> ready = Prepare(options, network);
    if (!ready) return kNotWritten;
    plovantis::StopSignal stop;
    InfluxWriteOptions writeOptions;
    writeOptions.retryMinSeconds = ready->retryMin;
    writeOptions.retryMaxSeconds = ready->retryMax;
    // Without --upload-timeout, the server may stay unreachable for 60 seconds before the run
    // gives up.
    writeOptions.unreachableSeconds = network.uploadTimeout.value_or(60);
    InfluxSyncResult result;
    // The block ends the signal watch, transport and writer before the counts are printed; url is
    // copied so the printing does not reach back into them.
    const std::string url = ready->destination->url;
    {
        const SignalWatch watch(stop);
        const auto http = MakeSystemHttpTransport();
        InfluxWriter writer(*http, *ready->destination, ready->token, ready->tokenFrom, stop,
                            writeOptions, [](const std::string& text) { Say(text); });
        // A writer that reports a problem before syncing ends the run with 1, and no count line is
        // printed.
        if (std::optional<std::string> problem = writer.problem()) {
            Say(*problem);
            return kNotWritten;
        }
        InfluxSync sync(archive, writer);
        result = sync.run();
    }
    // The count line is printed even when the sync failed, so a partial run still says what it
    // wrote before its error message.
    std::cout << result.counts.written << " points written to " << url << '\n';
    if (result.counts.removed > 0) {
        Say(std::to_string(result.counts.removed) +
            " points of frames whose time moved or that went were deleted");
    }
    if (result.counts.withoutTime > 0) {
        Say(std::to_string(result.counts.withoutTime) + " beacons without a time were not written");
    }
    if (result.counts.crowded > 0) {
        Say(std::to_string(result.counts.crowded) +
            " beacons past the 1000th of their second were not written");
    }
    // A stop by signal is reported in place of the sync's own message, but it still exits with 1.
    if (!result.ok) {
        Say(StopSignalled() ? std::string("stopped by a signal; what was written is kept")
                            : result.message);
        return kNotWritten;
    }
    // A standard output that cannot be flushed turns a complete sync into exit status 1.
    return std::cout.flush() ? kSuccess : kNotWritten;
}

std::unique_ptr<LiveInflux> LiveInflux::Start(const ArchiveModeOptions& options,
                                              const NetworkOptions& network) {
    const std::optional<Ready> ready = Prepare(options, network);
    if (!ready) return nullptr;
    // The live writer gets the archive's path, not the open archive, and reports through
    // SayDuringReception.
    InfluxLiveWriter::Settings settings;
    settings.archivePath = *options.archive;
    settings.destination = *ready->destination;
    settings.token = ready->token;
    settings.tokenFrom = ready->tokenFrom;
    settings.options.retryMinSeconds = ready->retryMin;
    settings.options.retryMaxSeconds = ready->retryMax;
    const std::string url = settings.destination.url;
    // The constructor is private, so make_unique cannot reach it; the object is made with new
    // inside unique_ptr.
    return std::unique_ptr<LiveInflux>(new LiveInflux(
        std::make_unique<InfluxLiveWriter>(std::move(settings), SayDuringReception), url));
}

void LiveInflux::beacon(const ReceivedBeacon& beacon) {
    // Beacons without a reception time are not passed on, so the writer is never told of them.
    if (beacon.time) writer_->noteBeacon(*beacon.time);
}

void LiveInflux::stop() {
    // Repeated calls do nothing, so the writer is stopped and the count line printed at most once.
    if (stopped_) return;
    stopped_ = true;
    writer_->stop();
    std::cout << writer_->written() << " points written to " << url_ << '\n';
}

}  // namespace plovantis::cli
