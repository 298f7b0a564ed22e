#pragma once
// What the upload and the fetch need to know about our station and the network's database.
// In:  conf.ini's entries (STATION, LATITUDE, LONGITUDE, NORAD_ID, SATNOGS_URL, UPLOAD,
//      SATNOGS_RETRY_MIN, SATNOGS_RETRY_MAX, SATNOGS_FETCH_INTERVAL), then the command line's
//      options over them.
// Out: SatnogsSettings, and for every value that cannot be taken a message naming its key (or
//      option) and the limit; such a value leaves the setting as it was, so an action that needs
//      it names it as missing. The limits are the database's own: a value it would refuse for
//      every frame is refused here, before anything is sent.
// The API token is never a setting here: see SatnogsToken.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace plovantis {

inline constexpr std::string_view kDefaultSatnogsUrl = "https://db.satnogs.org";
// Our station's name until conf.ini or --station names it; the network has no use for it.
inline constexpr std::string_view kUnnamedStation = "local";
// The database takes a station's name (its "source") of 1 to this many characters.
inline constexpr std::size_t kStationNameCharacters = 45;
// The database serves 6 pages a minute to a user: a fetch starts one at most this often, with a
// margin, so that a long fetch is never throttled.
inline constexpr double kFetchIntervalSeconds = 10.5;

struct SatnogsSettings {
    std::string station{kUnnamedStation};
    std::optional<double> latitude;   // decimal degrees, north positive
    std::optional<double> longitude;  // decimal degrees, east positive
    std::optional<std::int64_t> noradId;
    std::string url{kDefaultSatnogsUrl};  // without a closing "/"
    bool uploadLive = false;              // the window's UPLOAD=YES
    double retryMinSeconds = 2;
    double retryMaxSeconds = 600;
    // The least time between the starts of two page requests of a fetch. Shorter only for a
    // server of one's own (the tests' is one).
    double fetchIntervalSeconds = kFetchIntervalSeconds;
};

// Takes conf.ini's content; returns a message for each value refused (empty when all were taken).
std::vector<std::string> ApplySatnogsConfIni(std::string_view content, SatnogsSettings& settings);

// One value of a setting, by its conf.ini key ("LATITUDE", ...): done when it is taken, else the
// message, which names `shownAs` (the key, or the option it came from, "--latitude").
Result<> SetSatnogsSetting(SatnogsSettings& settings, std::string_view key, std::string_view value,
                           std::string_view shownAs);

// The min/max pair must be in order once both are read: else a message naming both keys.
Result<> CheckRetryRange(const SatnogsSettings& settings);

// Characters of a UTF-8 text (continuation bytes go with their first byte), as the database
// counts a name's length.
std::size_t Utf8Characters(std::string_view text);

// The keys an upload still lacks, in the order STATION, LATITUDE, LONGITUDE, NORAD_ID (STATION
// counts as missing while it is "local").
std::vector<std::string> MissingUploadSettings(const SatnogsSettings& settings);
// "the upload waits for STATION, NORAD_ID in conf.ini (or --station, --norad)"
std::string MissingUploadSettingsText(const std::vector<std::string>& keys);

// Decimal degrees as the settings take them: an optional "-", digits, optionally "." and
// digits; within [-limit, limit].
std::optional<double> ParseDegrees(std::string_view text, double limit);

}  // namespace plovantis
