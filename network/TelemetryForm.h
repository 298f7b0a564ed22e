#pragma once
// One frame as the network's database takes it: the body of a POST to <URL>/api/telemetry/,
// application/x-www-form-urlencoded, fields in this order and spelled so:
//   noradID, source, timestamp (UTC, 2026-12-12T10:21:33.000Z), frame (the AX.25 frame without
//   the KISS command byte, upper-case hex), locator ("longLat"), longitude ("8.95564E"),
//   latitude ("49.73145N"), version ("plovantis-0.1").
// Numbers are written with "." whatever the locale (std::to_chars reads no locale). No token.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plovantis {

struct TelemetryUpload {
    std::int64_t noradId = 0;
    std::string source;                   // our station's name
    std::int64_t timeMilliseconds;        // UTC, since 1970-01-01
    std::span<const std::uint8_t> frame;  // AX.25, without the command byte
    double latitude = 0;                  // north positive
    double longitude = 0;                 // east positive
    std::string version;                  // "plovantis-0.1"
};

std::string TelemetryFormBody(const TelemetryUpload& upload);

// "2026-12-12T10:21:33.000Z"
std::string IsoTimestamp(std::int64_t timeMilliseconds);
// The absolute value with 5 decimals and the hemisphere's letter: "49.73145N", "8.95564W".
std::string DegreesText(double degrees, char positive, char negative);
// Upper-case hex, no blanks.
std::string HexText(std::span<const std::uint8_t> bytes);

// "YYYY-MM-DD HH:MM:SS" (a "T" in place of the blank too) as seconds since 1970-01-01 UTC, when
// it is a real date and time.
std::optional<std::int64_t> SecondsFromTimeText(std::string_view text);
// Seconds since 1970-01-01 UTC as "YYYY-MM-DD HH:MM:SS", or with separator 'T' and a "Z".
std::string TimeTextFromSeconds(std::int64_t seconds, bool iso = false);

}  // namespace plovantis
