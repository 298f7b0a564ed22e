/*
 * Declares the command-line options of the network database features, checks each value as it is
 * read and the combinations of options afterwards, and turns the parsed options into the settings
 * and calls of the --send-queue and --fetch-satnogs commands. DeclareNetworkOptions registers
 * flags and values whose callbacks write into NetworkOptions and ArchiveModeOptions, while
 * DeclareNetworkRules adds the requirements between options through CommandLine::needs. A settings
 * option is tried against a throwaway SatnogsSettings while parsing and then only stored as key,
 * text and option name. NetworkSettings later replays them, after --station, over conf.ini, and
 * RunSendQueue and RunFetch fill in defaults before handing over.
 */
#include "NetworkMode.h"

#include "LiveMode.h"
#include "input/LiveCapture.h"

namespace plovantis::cli {

namespace {

// Upper bound of --upload-timeout, 7 × 86400 = 604800 seconds; the refusal message prints it as a
// whole number.
constexpr double kMaxUploadTimeout = 7 * 86400;  // a week
// Width of the --fetch-satnogs range when --from is not given, counted back from --to or from now.
constexpr std::int64_t kDefaultFetchDays = 7;

// The usage lines, heading and long help that line.section shows for this group of options.
constexpr std::string_view kSynopsis =
    R"(       plovantis-decode --archive FILE --send-queue [--upload-timeout SECONDS] [--dry-run]
         [--retry-held]
       plovantis-decode --archive FILE --fetch-satnogs [--from TIME] [--to TIME]
         with the settings --station, --latitude, --longitude, --norad, --satnogs-url
)";

constexpr std::string_view kHeading = "The satellite network's database:";

constexpr std::string_view kText =
    R"(The satellite network's database (SatNOGS DB): our frames go to it, other stations' frames come
from it. The settings are conf.ini's STATION (1 to 45 characters, as the database takes it),
LATITUDE, LONGITUDE (decimal degrees with a ".", north and east positive), NORAD_ID (the
satellite's real catalogue number), SATNOGS_URL (default https://db.satnogs.org),
SATNOGS_RETRY_MIN and SATNOGS_RETRY_MAX (the back-off in seconds, default 2 and 600) and
SATNOGS_FETCH_INTERVAL (seconds between the starts of two page requests of a fetch, default
10.5: the database serves 6 a minute); the options --station, --latitude, --longitude, --norad
and --satnogs-url override them. A value that cannot be taken is named with its key and its
limit on standard error (an option's: exit 2), and nothing is sent without it.
  --upload (with a live reception and --archive): every frame of the satellite that the
    reception archives is also queued for upload in the same transaction, and sent beside the
    reception, one HTTP POST per frame to SATNOGS_URL/api/telemetry/ (no token). Standard
    output gets "TIME uploaded" per frame sent. With STATION (still "local"), the position or
    NORAD_ID missing, frames are queued and kept for later, and standard error says which
    setting the queue waits for. A 2xx marks a frame sent at once; a 4xx other than 429
    rejects it, kept in the archive with the server's answer and never sent again; a 3xx is
    never followed nor tried again: the sending stops, naming the status and the Location (fix
    SATNOGS_URL); anything else (429, 5xx, a time-out, no connection) is tried again after the
    back-off, honouring Retry-After, in order. A frame that gets 5xx five times in a row while
    the frame after it gets through (or, with nothing else waiting, ten times) is held with the
    last answer and the queue goes on; a held frame is tried again after a day. SIGINT or
    SIGTERM stops the sending at once: what is not sent stays queued. A frame may reach the
    database twice: the database stores a frame before its further work, so a time-out or a
    broken connection after it stored the frame, or a 5xx from that later work, is answered by
    sending the frame again.
  --import --queue-upload also queues every frame of the satellite with a time in the capture
    files (not in SatNOGS exports) that was never queued, with its reception time, whether the
    archive had it or not; each file's line adds ", Q queued for upload". A frame is queued
    once, ever.
  --send-queue sends what is queued, one line per frame sent on standard output ("TIME sent,
    N bytes"), problems on standard error. Exit 0 when nothing waits any more (held frames are
    counted on standard error); after --upload-timeout seconds (default 60), or a signal, exit 1
    with "N frames still queued" on standard error; exit 1 at once for a 3xx or a setting
    missing or refused in conf.ini. --retry-held sends the held frames again now, first.
    --dry-run prints each request that would be sent ("POST URL BODY") and sends and marks
    nothing.
  --fetch-satnogs takes the frames that stations gave the database for NORAD_ID between --from
    and --to (UTC, default the last 7 days) into the archive, as an import of the database's
    export of that range would: source "satnogs-db URL", each frame's observer as the station.
    It needs the API token: the environment variable PLOVANTIS_SATNOGS_TOKEN, else the file
    satnogs-token in the user's configuration folder (~/.config/plovantis/satnogs-token), which
    is refused while others than its owner may read it. The token is never printed, and sent
    only over https:// (or to a loopback address). Pages are asked SATNOGS_FETCH_INTERVAL apart,
    so the database does not throttle the fetch; a 429 with Retry-After is waited out. Standard
    error follows the pages and the time left; standard output gets "satnogs-db URL: N frames,
    B beacons, M new". Exit 0 when the whole range came; 1 when it could not complete (a refused
    token, an unknown NORAD ID (404), the database's daily limit for a satellite (429 without
    Retry-After), a 3xx, the network down after 10 tries of a page), keeping what was fetched
    and saying where it stopped.
)";

// Seconds with an optional "." and decimals, from 0 to the limit.
std::optional<double> ParseSeconds(std::string_view text, double limit) {
    // Splits at the first "."; without one, whole is the entire text and decimals stay empty.
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // An empty part passes, since find_first_not_of on an empty view returns npos; the conditions
    // below have to reject an empty whole or empty decimals separately.
    const auto digits = [](std::string_view part) {
        return part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Traces: "12.5" passes; "12." fails (a dot with no decimals); ".5" fails (empty whole);
    // "1.2.3" fails because the decimals "2.3" hold a dot; "1e3", "-1" and " 5" fail on a
    // non-digit. At most 9 whole digits and 6 decimals keep the value small and exact enough
    // before the limit is compared.
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(decimals) ||
        (dot != std::string_view::npos && decimals.empty()) || decimals.size() > 6) {
        return std::nullopt;
    }
    // Only digits and at most one dot reach stod, so it never sees a sign, an exponent or spaces;
    // "007" gives 7.
    const double seconds = std::stod(std::string(text));
    // The limit itself is taken: 604800 passes, 604800.5 is refused.
    if (seconds > limit) return std::nullopt;
    return seconds;
}

// One row per settings option: its name, the placeholder and help shown in the usage, and the
// conf.ini key it overrides; the rows both declare the options and build the rule that they need a
// network command.
struct SettingOptionRow {
    const char* option;
    const char* placeholder;
    const char* key;
    const char* help;
};

// --station is not among these: it is an archive option and is checked for the database only in
// the check at the end of DeclareNetworkOptions.
constexpr SettingOptionRow kSettingOptions[] = {
    {"--latitude", "DEG", "LATITUDE",
     "Our latitude, decimal degrees, north positive (conf.ini's LATITUDE)."},
    {"--longitude", "DEG", "LONGITUDE",
     "Our longitude, decimal degrees, east positive (LONGITUDE)."},
    {"--norad", "ID", "NORAD_ID", "The satellite's NORAD catalogue number (NORAD_ID)."},
    {"--satnogs-url", "URL", "SATNOGS_URL",
     "The database's address (SATNOGS_URL, default https://db.satnogs.org)."},
};

}  // namespace

void DeclareNetworkOptions(CommandLine& line, NetworkOptions& options,
                           ArchiveModeOptions& archive) {
    line.section(std::string(kSynopsis), std::string(kHeading), std::string(kText));
    // --send-queue and --fetch-satnogs both write archive.command; the oneOf group below keeps
    // them apart.
    line.flag("--send-queue", "Send the archive's upload queue to the network's database.",
              [&archive] { archive.command = ArchiveCommand::SendQueue; });
    line.value("--upload-timeout", "SECONDS",
               "How long --send-queue tries before it gives up (default 60).",
               [&options](const std::string& text) -> std::optional<std::string> {
                   // Left unset when the option is absent, so RunSendQueue keeps SendQueueOptions'
                   // own default; a refused text resets it to nullopt and the returned message
                   // ends parsing.
                   options.uploadTimeout = ParseSeconds(text, kMaxUploadTimeout);
                   if (!options.uploadTimeout) {
                       return "--upload-timeout takes a number of seconds from 0 to " +
                              std::to_string(static_cast<std::int64_t>(kMaxUploadTimeout)) +
                              " (decimals after a \".\"), not \"" + text + "\"";
                   }
                   return std::nullopt;
               });
    line.flag("--dry-run", "With --send-queue: print the requests, send and mark nothing.",
              [&options] { options.dryRun = true; });
    line.flag("--retry-held", "With --send-queue: send the held frames again now.",
              [&options] { options.retryHeld = true; });
    line.flag("--fetch-satnogs", "Take the database's frames of --from to --to into the archive.",
              [&archive] { archive.command = ArchiveCommand::Fetch; });
    line.flag("--upload", "With a live reception and --archive: queue and send what is received.",
              [&options] { options.upload = true; });
    line.flag("--queue-upload", "With --import: queue the capture files' frames for upload.",
              [&options] { options.queueUpload = true; });
    // The row is captured by value, since the loop variable does not outlive the loop.
    for (const SettingOptionRow& row : kSettingOptions) {
        line.value(
            row.option, row.placeholder, row.help,
            [&options, row](const std::string& text) -> std::optional<std::string> {
                // A fresh SatnogsSettings is used only to test the value, so a bad text is refused
                // with its key's limit and the option's name while the command line is read; the
                // real settings are built later by NetworkSettings.
                SatnogsSettings check;
                if (const Result<> taken = SetSatnogsSetting(check, row.key, text, row.option);
                    !taken) {
                    return taken.reason();
                }
                // Kept as raw text in command-line order; a repeated option is stored twice and
                // replayed in that order.
                options.settings.push_back({row.key, text, row.option});
                return std::nullopt;
            });
    }
    // kCommandGroup is the group's name; both commands set the same field.
    line.oneOf(std::string(kCommandGroup), {"--send-queue", "--fetch-satnogs"});
    // --station names the archive's station too; only a name that goes to the database must be
    // one that the database takes.
    line.check([&options, &archive]() -> std::optional<std::string> {
        // Runs after all options are read. The station is held to the database's rules only when
        // something will be sent, so a name used just for the archive (with --fetch-satnogs or
        // --import, say) is not refused.
        const bool sends = options.upload || archive.command == ArchiveCommand::SendQueue;
        if (!sends || !archive.station) return std::nullopt;
        SatnogsSettings check;
        const Result<> taken = SetSatnogsSetting(check, "STATION", *archive.station, "--station");
        if (!taken) return taken.reason();
        return std::nullopt;
    });
}

void DeclareNetworkRules(CommandLine& line) {
    line.needs({"--upload-timeout", "--dry-run", "--retry-held"}, {"--send-queue"},
               [](std::string_view) {
                   return "--upload-timeout, --dry-run and --retry-held are for --send-queue";
               });
    line.needs({"--queue-upload"}, {"--import"},
               [](std::string_view) { return "--queue-upload is for --import"; });
    // Built from LinkOptionNames, so the rule and its message follow the link kinds, e.g.
    // "--kiss-tcp, --kiss-serial, --agw".
    const std::vector<std::string> links = LinkOptionNames();
    std::string linkList;
    for (const std::string& link : links) linkList += (linkList.empty() ? "" : ", ") + link;
    // --upload is refused without a live link option; the message lists them.
    line.needs({"--upload"}, links, [linkList](std::string_view) {
        return "--upload is for live reception (" + linkList + ")";
    });
    // A second rule of its own, so a missing --archive gets its own reason rather than the link
    // message.
    line.needs({"--upload"}, {"--archive"}, [](std::string_view) {
        return "--upload needs --archive FILE: the upload queue is kept in the archive";
    });
    std::vector<std::string> settings;
    for (const SettingOptionRow& row : kSettingOptions) settings.emplace_back(row.option);
    // Any of the settings options without one of the three network commands is refused, the
    // message naming them through ListWithAnd.
    line.needs(
        settings, {"--upload", "--send-queue", "--fetch-satnogs"}, [settings](std::string_view) {
            return ListWithAnd(settings) + " are for --upload, --send-queue and --fetch-satnogs";
        });
}

// The order matters: SettingsWithOptions applies conf.ini first and then these options one by one,
// so STATION from --station comes first and the later options are applied over conf.ini in the
// order given.
SatnogsSettings NetworkSettings(const ArchiveModeOptions& archive, const NetworkOptions& network) {
    std::vector<SettingOption> settings;
    if (archive.station) settings.push_back({"STATION", *archive.station, "--station"});
    settings.insert(settings.end(), network.settings.begin(), network.settings.end());
    return SettingsWithOptions(settings);
}

int RunSendQueue(Archive& archive, const ArchiveModeOptions& options,
                 const NetworkOptions& network) {
    SendQueueOptions send;
    // Without --upload-timeout, the timeout SendQueueOptions starts with is kept.
    send.timeoutSeconds = network.uploadTimeout.value_or(send.timeoutSeconds);
    send.dryRun = network.dryRun;
    send.retryHeld = network.retryHeld;
    return SendQueue(archive, NetworkSettings(options, network), send);
}

int RunFetch(Archive& archive, const ArchiveModeOptions& options, const NetworkOptions& network) {
    // Either end may be given alone: without --to the range ends now, and without --from it starts
    // 7 days before its end, e.g. to = 1000000 gives from = 1000000 − 604800 = 395200.
    const std::int64_t to = options.to.value_or(SystemUtcSeconds());
    const std::int64_t from = options.from.value_or(to - kDefaultFetchDays * 86400);
    return FetchIntoArchive(archive, NetworkSettings(options, network), from, to,
                            ArchiveSettings(options));
}

}  // namespace plovantis::cli
