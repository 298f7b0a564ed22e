#pragma once
// What the upload and the fetch need to know about our station and the network's database.
// In:  conf.ini's entries (STATION, LATITUDE, LONGITUDE, NORAD_ID, SATNOGS_URL, UPLOAD,
//      SATNOGS_RETRY_MIN, SATNOGS_RETRY_MAX), then the command line's options over them.
// Out: SatnogsSettings, and for every value that cannot be taken a message naming its key (or
//      option); such a value leaves the setting as it was, so an action that needs it names it
//      as missing.
// The API token is never a setting here: see SatnogsToken.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis {

inline constexpr std::string_view kDefaultSatnogsUrl = "https://db.satnogs.org";
// Our station's name until conf.ini or --station names it; the network has no use for it.
inline constexpr std::string_view kUnnamedStation = "local";

struct SatnogsSettings {
    std::string station{kUnnamedStation};
    std::optional<double> latitude;   // decimal degrees, north positive
    std::optional<double> longitude;  // decimal degrees, east positive
    std::optional<std::int64_t> noradId;
    std::string url{kDefaultSatnogsUrl};  // without a closing "/"
    bool uploadLive = false;              // the window's UPLOAD=YES
    double retryMinSeconds = 2;
    double retryMaxSeconds = 600;
};

// Takes conf.ini's content; returns a message for each value refused (empty when all were taken).
std::vector<std::string> ApplySatnogsConfIni(std::string_view content, SatnogsSettings& settings);

// One value of a setting, by its conf.ini key ("LATITUDE", ...): nothing when it is taken, else
// the message, which names `shownAs` (the key, or the option it came from, "--latitude").
std::optional<std::string> SetSatnogsSetting(SatnogsSettings& settings, std::string_view key,
                                             std::string_view value, std::string_view shownAs);

// The min/max pair must be in order once both are read: a message naming both keys, else nothing.
std::optional<std::string> CheckRetryRange(const SatnogsSettings& settings);

// The keys an upload still lacks, in the order STATION, LATITUDE, LONGITUDE, NORAD_ID (STATION
// counts as missing while it is "local").
std::vector<std::string> MissingUploadSettings(const SatnogsSettings& settings);
// "the upload waits for STATION, NORAD_ID in conf.ini (or --station, --norad)"
std::string MissingUploadSettingsText(const std::vector<std::string>& keys);

// Decimal degrees as the settings take them: an optional "-", digits, optionally "." and
// digits; within [-limit, limit].
std::optional<double> ParseDegrees(std::string_view text, double limit);

}  // namespace plovantis
