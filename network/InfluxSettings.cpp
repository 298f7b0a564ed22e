/*
 * Validates InfluxDB settings one key at a time and picks where writes go. SetInfluxSetting checks
 * a single value and stores it, or returns a message naming shownAs when it refuses the value.
 * ApplyInfluxConfIni runs it over every conf.ini entry and gathers the messages.
 * ChooseInfluxDestination then needs the URL and either a database or both org and bucket, and
 * names the measurement after the NORAD id.
 */
#include "network/InfluxSettings.h"

#include "input/ConfIni.h"
#include "network/Http.h"
#include "network/InfluxLine.h"

namespace plovantis {

namespace {

std::string Quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

// A name that goes into a URL's query as it stands after encoding; blanks inside are allowed
// (InfluxDB allows them), control characters are not.
bool NameAllowed(std::string_view name) {
    // 255 characters is the upper bound; an empty name is refused, so an empty value never clears
    // a name once it is set.
    if (name.empty() || name.size() > 255) return false;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> SetInfluxSetting(InfluxSettings& settings, std::string_view key,
                                            std::string_view value, std::string_view shownAs) {
    // Built once because every error message starts with it.
    const std::string name(shownAs);
    if (ConfKeyIs(key, "INFLUX_URL")) {
        std::string_view url = value;
        while (!url.empty() && url.back() == '/') url.remove_suffix(1);
        // OriginOf must accept the URL; beyond that, a query, fragment, user info, blanks and tabs
        // are refused.
        const auto origin = OriginOf(url);
        // A user name and password in the URL would be shown with it: the token is the way.
        if (!origin || url.find_first_of("?#@ \t") != std::string_view::npos) {
            return name + ": " + Quoted(value) +
                   " is not an http:// or https:// address (without a user or password)";
        }
        // The stored URL is the trimmed one, while a message quotes the value as given.
        settings.url = std::string(url);
    } else if (ConfKeyIs(key, "INFLUX_DB") || ConfKeyIs(key, "INFLUX_ORG") ||
               ConfKeyIs(key, "INFLUX_BUCKET")) {
        if (!NameAllowed(value)) {
            return name + ": " + Quoted(value) +
                   " is not a name (1 to 255 characters, no control characters)";
        }
        // The key is tested again to pick which of the three names receives the value.
        std::string& target = ConfKeyIs(key, "INFLUX_DB")    ? settings.database
                              : ConfKeyIs(key, "INFLUX_ORG") ? settings.org
                                                             : settings.bucket;
        target = std::string(value);
    } else if (ConfKeyIs(key, "INFLUX")) {
        // Any value other than these two leaves live unchanged and yields a message.
        if (ConfKeyIs(value, "YES")) {
            settings.live = true;
        } else if (ConfKeyIs(value, "NO")) {
            settings.live = false;
        } else {
            return name + ": " + Quoted(value) + " is neither YES nor NO";
        }
    }
    // Keys not handled here pass without a message, so other settings can share conf.ini.
    return std::nullopt;
}

std::vector<std::string> ApplyInfluxConfIni(std::string_view content, InfluxSettings& settings) {
    std::vector<std::string> problems;
    // A refused value does not stop the walk: later entries still apply, and each refusal adds one
    // message, named like "conf.ini INFLUX_DB".
    ForEachConfIniEntry(content, [&](std::string_view key, std::string_view value) {
        if (auto problem = SetInfluxSetting(settings, key, value, "conf.ini " + std::string(key)))
            problems.push_back(std::move(*problem));
    });
    return problems;
}

std::string InfluxDestination::target() const {
    // With database "telemetry" this gives "db=telemetry"; with org "team" and bucket "beacons" it
    // gives "org=team&bucket=beacons".
    if (!v2()) return "db=" + database;
    return "org=" + org + "&bucket=" + bucket;
}

InfluxDestinationChoice ChooseInfluxDestination(const InfluxSettings& settings,
                                                std::optional<std::int64_t> noradId) {
    InfluxDestinationChoice choice;
    if (settings.url.empty()) {
        choice.problem = "InfluxDB's address is not set: INFLUX_URL in conf.ini (or --influx-url)";
        return choice;
    }
    // The 1.x API when a database is named (InfluxDB 1.x, and 2.x's and 3.x's compatibility
    // endpoint); otherwise the 2.x API, which needs both org and bucket.
    if (settings.database.empty() && (settings.org.empty() || settings.bucket.empty())) {
        choice.problem =
            "InfluxDB's database is not set: INFLUX_DB (or --influx-db), or for the 2.x API "
            "INFLUX_ORG and INFLUX_BUCKET (or --influx-org and --influx-bucket), in conf.ini";
        return choice;
    }
    InfluxDestination destination;
    destination.url = settings.url;
    destination.database = settings.database;
    // Org and bucket are copied only when there is no database, so a destination never carries
    // both forms and v2() can decide by the database alone.
    if (destination.database.empty()) {
        destination.org = settings.org;
        destination.bucket = settings.bucket;
    }
    // NORAD id 25544 gives the measurement "25544".
    destination.measurement =
        noradId ? std::to_string(*noradId) : std::string(kDefaultInfluxMeasurement);
    choice.destination = std::move(destination);
    return choice;
}

}  // namespace plovantis
