/*
 * Checks each conf.ini or command-line value of the SatNOGS settings against the database's
 * limits, and writes it into SatnogsSettings only when it passes. Otherwise it returns a message
 * that names the key or option. ApplySatnogsConfIni runs every conf.ini entry through
 * SetSatnogsSetting and then checks the retry pair once, so a refused value leaves the earlier one
 * in place for that check. MissingUploadSettings and its text then tell an upload which of
 * station, position and NORAD ID it still lacks.
 */
#include "network/SatnogsSettings.h"

#include <charconv>
#include <cmath>

#include "input/ConfIni.h"
#include "network/Http.h"

namespace plovantis {

namespace {

// Empty text is false, which is what makes ParseDecimal require digits on each side of a decimal
// point.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Digits with at most one "." between or after them; no sign, no exponent, no comma.
std::optional<double> ParseDecimal(std::string_view text) {
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (!AllDigits(whole)) return std::nullopt;
    if (dot != std::string_view::npos && !AllDigits(text.substr(dot + 1))) return std::nullopt;
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Quoted(std::string_view value) {
    return "\"" + std::string(value) + "\"";
}

}  // namespace

// Only one leading "-" is taken off, so "--5" leaves "-5", which ParseDecimal refuses. The limit
// is checked on the magnitude: with limit 90, both "90" and "-90" pass and "90.5" fails; "-0"
// gives -0.0.
std::optional<double> ParseDegrees(std::string_view text, double limit) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const auto value = ParseDecimal(text);
    if (!value || *value > limit) return std::nullopt;
    return negative ? -*value : *value;
}

// Counts every byte that is not a continuation byte (10xxxxxx): "é", bytes C3 A9, counts as 1.
// Sequences are counted this way without being checked for validity.
std::size_t Utf8Characters(std::string_view text) {
    std::size_t characters = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    return characters;
}

// A key not named here falls through every branch and is reported as taken, leaving the settings
// unchanged; each branch writes its setting only after its check passes.
Result<> SetSatnogsSetting(SatnogsSettings& settings, std::string_view key, std::string_view value,
                           std::string_view shownAs) {
    const std::string name(shownAs);
    if (ConfKeyIs(key, "STATION")) {
        const std::size_t length = Utf8Characters(value);
        // Example: a 46-character name gives "...the station's name is 46 characters long; the
        // SatNOGS database takes 1 to 45 characters".
        if (length == 0 || length > kStationNameCharacters) {
            return Failed(
                name + ": the station's name is " +
                (length == 0 ? std::string("empty") : std::to_string(length) + " characters long") +
                "; the SatNOGS database takes 1 to " + std::to_string(kStationNameCharacters) +
                " characters");
        }
        settings.station = std::string(value);
    } else if (ConfKeyIs(key, "LATITUDE") || ConfKeyIs(key, "LONGITUDE")) {
        const bool latitude = ConfKeyIs(key, "LATITUDE");
        // One branch serves both keys: the same latitude flag chooses the limit (90 or 180), the
        // message's range and the field written.
        const auto degrees = ParseDegrees(value, latitude ? 90 : 180);
        if (!degrees) {
            return Failed(name + ": " + Quoted(value) + " is not decimal degrees with a \".\" (" +
                          (latitude ? "-90 to 90, north positive" : "-180 to 180, east positive") +
                          ")");
        }
        (latitude ? settings.latitude : settings.longitude) = *degrees;
    } else if (ConfKeyIs(key, "NORAD_ID")) {
        std::int64_t id = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
        // AllDigits refuses a sign or blanks, from_chars's error catches a number too large for
        // int64, and id <= 0 refuses "0" and "000".
        if (!AllDigits(value) || error != std::errc() || end != value.data() + value.size() ||
            id <= 0) {
            return Failed(name + ": " + Quoted(value) +
                          " is not a NORAD catalogue number (a whole number from 1)");
        }
        settings.noradId = id;
    } else if (ConfKeyIs(key, "SATNOGS_URL")) {
        std::string_view url = value;
        while (!url.empty() && url.back() == '/') url.remove_suffix(1);
        const auto origin = OriginOf(url);
        // A query, fragment or blank is refused because paths are appended to the stored address.
        if (!origin || url.find_first_of("?# \t") != std::string_view::npos) {
            return Failed(name + ": " + Quoted(value) + " is not an http:// or https:// address");
        }
        settings.url = std::string(url);
    } else if (ConfKeyIs(key, "UPLOAD")) {
        // The value is compared with ConfKeyIs, the same comparison the keys use.
        if (ConfKeyIs(value, "YES")) {
            settings.uploadLive = true;
        } else if (ConfKeyIs(value, "NO")) {
            settings.uploadLive = false;
        } else {
            return Failed(name + ": " + Quoted(value) + " is neither YES nor NO");
        }
    } else if (ConfKeyIs(key, "SATNOGS_RETRY_MIN") || ConfKeyIs(key, "SATNOGS_RETRY_MAX")) {
        const auto seconds = ParseDecimal(value);
        // Only positive values pass, so 0 is refused here, while SATNOGS_FETCH_INTERVAL below
        // accepts 0; the upper limit is one day.
        if (!seconds || !(*seconds > 0) || *seconds > 86400) {
            return Failed(name + ": " + Quoted(value) +
                          " is not a number of seconds (more than 0, at most 86400, with a \".\")");
        }
        (ConfKeyIs(key, "SATNOGS_RETRY_MIN") ? settings.retryMinSeconds
                                             : settings.retryMaxSeconds) = *seconds;
    } else if (ConfKeyIs(key, "SATNOGS_FETCH_INTERVAL")) {
        const auto seconds = ParseDecimal(value);
        // 0 is accepted here, leaving no least time between page requests; ParseDecimal already
        // refuses a sign.
        if (!seconds || *seconds > 3600) {
            return Failed(name + ": " + Quoted(value) +
                          " is not a number of seconds (0 to 3600, with a \".\")");
        }
        settings.fetchIntervalSeconds = *seconds;
    }
    return {};
}

Result<> CheckRetryRange(const SatnogsSettings& settings) {
    // Compares whatever values are held, defaults included: SATNOGS_RETRY_MIN=900 alone fails
    // against the default maximum of 600.
    if (settings.retryMinSeconds <= settings.retryMaxSeconds) return {};
    return Failed("SATNOGS_RETRY_MIN is larger than SATNOGS_RETRY_MAX");
}

std::vector<std::string> ApplySatnogsConfIni(std::string_view content, SatnogsSettings& settings) {
    std::vector<std::string> problems;
    // Each entry is reported under "conf.ini <key>" as written in the file, and a refused entry
    // does not stop the ones after it.
    ForEachConfIniEntry(content, [&](std::string_view key, std::string_view value) {
        const Result<> taken =
            SetSatnogsSetting(settings, key, value, "conf.ini " + std::string(key));
        if (!taken) problems.push_back(taken.reason());
    });
    // Run once after all entries, so the order of the pair in the file does not matter.
    if (const Result<> range = CheckRetryRange(settings); !range) {
        problems.push_back(range.reason());
    }
    return problems;
}

std::vector<std::string> MissingUploadSettings(const SatnogsSettings& settings) {
    std::vector<std::string> missing;
    // An empty name counts as missing, as does the default "local".
    if (settings.station.empty() || settings.station == kUnnamedStation) {
        missing.emplace_back("STATION");
    }
    if (!settings.latitude) missing.emplace_back("LATITUDE");
    if (!settings.longitude) missing.emplace_back("LONGITUDE");
    if (!settings.noradId) missing.emplace_back("NORAD_ID");
    return missing;
}

std::string MissingUploadSettingsText(const std::vector<std::string>& keys) {
    std::string names;
    std::string options;
    for (const std::string& key : keys) {
        names += (names.empty() ? "" : ", ") + key;
        // Any key other than the first three maps to "--norad", so only keys from
        // MissingUploadSettings are expected. Example: {"STATION", "NORAD_ID"} gives "the upload
        // queue waits for STATION, NORAD_ID in conf.ini (or --station, --norad)".
        const std::string option = key == "STATION"     ? "--station"
                                   : key == "LATITUDE"  ? "--latitude"
                                   : key == "LONGITUDE" ? "--longitude"
                                                        : "--norad";
        options += (options.empty() ? "" : ", ") + option;
    }
    return "the upload queue waits for " + names + " in conf.ini (or " + options + ")";
}

}  // namespace plovantis
