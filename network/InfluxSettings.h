#pragma once
// Where the archive's beacons go in the team's InfluxDB.
// In:  conf.ini's INFLUX_URL, INFLUX_DB, INFLUX_ORG, INFLUX_BUCKET and INFLUX (YES: the window
//      writes its receptions and loads), then the command line's options over them; the NORAD id
//      names the measurement.
// Out: InfluxSettings, a message for every value that cannot be taken (naming its key or
//      option), and the destination a write goes to. The token is never a setting here: see
//      InfluxToken.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis {

struct InfluxSettings {
    std::string url;  // without a closing "/"; empty: not set
    std::string database;
    std::string org;
    std::string bucket;
    bool live = false;  // the window's INFLUX=YES
};

// One value by its conf.ini key ("INFLUX_URL", ...): nothing when it is taken, else the message,
// which names shownAs (the key, or the option it came from).
std::optional<std::string> SetInfluxSetting(InfluxSettings& settings, std::string_view key,
                                            std::string_view value, std::string_view shownAs);
// Takes conf.ini's content; a message for each value refused.
std::vector<std::string> ApplyInfluxConfIni(std::string_view content, InfluxSettings& settings);

// A destination: the server, the database (1.x API) or org and bucket (2.x API), and the
// measurement. The archive keeps how far it has written per destination.
struct InfluxDestination {
    std::string url;
    std::string database;  // empty: the 2.x API with org and bucket
    std::string org;
    std::string bucket;
    std::string measurement;
    bool v2() const { return database.empty(); }
    // "db=NAME" or "org=ORG&bucket=BUCKET": how the archive names the destination on that server.
    std::string target() const;
};

// The destination of the settings, or the message saying what is missing (INFLUX_URL, then
// INFLUX_DB or both INFLUX_ORG and INFLUX_BUCKET).
struct InfluxDestinationChoice {
    std::optional<InfluxDestination> destination;
    std::string problem;
};
InfluxDestinationChoice ChooseInfluxDestination(const InfluxSettings& settings,
                                                std::optional<std::int64_t> noradId);

}  // namespace plovantis
