#pragma once
// Fetches the frames other stations gave the network's database, for one satellite and range.
// In:  settings (URL, NORAD ID, back-off), the token, a range of UTC seconds, an HttpTransport.
// Out: page by page to a FetchSink: each result's frame, time and observer.
// Asks GET <URL>/api/telemetry/?satellite=<ID>&start=<ISO>&end=<ISO> with the header
// "Authorization: Token <token>". The answer is either {"next", "previous", "results"} (follow
// "next" until it is null) or, from older servers, a plain list (then "&page=N" from 2 on until
// 404 or an empty list). A page that fails (429, 5xx, no answer) is asked again after the
// back-off, up to kFetchRetries times in a row; 401/403 stop at once with a message that names
// the token (never its value). The token is sent only over https:// or to a loopback address, and
// only to the origin of the configured URL (a "next" link elsewhere is not followed; one that
// differs only by http:// for our https:// origin's host and port is asked over https).
// As the database behaves: it serves 6 pages a minute to a user, so the page requests start at
// least settings.fetchIntervalSeconds apart (the first at once); a 429 with Retry-After is waited
// out and its page asked at once, the pacing counting anew from it. A 429 without Retry-After is
// the daily limit of a satellite flagged for its frequencies: the fetch stops at once and says
// when to try again. A 404 for the first page names the NORAD ID as unknown there. A 3xx is never
// followed (the token would go elsewhere) and stops the fetch naming the Location.
// Hex text of a frame is read with blanks and line ends inside or around it removed.
// A server whose paging never ends is not followed for ever: the fetch stops at a "next" it
// asked already, and after a page that brings nothing older than the page before it (pages come
// newest first). A page is read without building it in memory: only the fields taken are kept,
// and a page nested deeper than kJsonDepthLimit stops the fetch. Memory: one page's answer
// (at most kHttpBodyLimit) and its frames, and a hash of each page's URL (about 40 bytes).
// What a result becomes: its timestamp, in any ISO 8601 form (offsets applied, fractions
// dropped), as UTC; its observer as the station's name, limited to kStationNameLimit characters,
// and kNoObserverStation when it has none (never our own station).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/Http.h"
#include "network/SatnogsSettings.h"
#include "network/StopSignal.h"

namespace plovantis {

inline constexpr int kFetchRetries = 10;
inline constexpr int kJsonDepthLimit = 64;
inline constexpr std::size_t kStationNameLimit = 64;  // characters (UTF-8 sequences)
inline constexpr char kNoObserverStation[] = "(no observer)";

struct FetchedFrame {
    std::string time;                 // "YYYY-MM-DD HH:MM:SS" UTC; empty when it had no real time
    std::vector<std::uint8_t> frame;  // AX.25 bytes, as an export line holds them
    std::string observer;             // the station that heard it; never empty
};

class FetchSink {
  public:
    virtual ~FetchSink() = default;
    // One page's frames; false stops the fetch (the archive could not take them), with why.
    virtual bool take(const std::vector<FetchedFrame>& frames, std::string& problem) = 0;
    // After each page: pages and frames so far, and the oldest time seen (pages come newest
    // first, so the range from there to the end is done).
    virtual void progress(int /*pages*/, std::int64_t /*frames*/, const std::string& /*oldest*/) {}
    // A page that failed and is asked again after the wait.
    virtual void retrying(const std::string& /*reason*/, double /*seconds*/) {}
};

struct FetchRange {
    std::int64_t fromSeconds = 0;  // UTC, both ends inclusive
    std::int64_t toSeconds = 0;
};

struct FetchResult {
    bool complete = false;  // the whole range is in
    int pages = 0;
    std::int64_t frames = 0;
    std::int64_t unreadable = 0;  // results without a readable frame, skipped
    std::string oldest;           // the oldest time fetched
    std::string problem;          // why it stopped, where it stopped, when not complete
};

// An ISO 8601 date and time ("2026-12-12T10:21:33Z", "...33.25+05:30", "20261212T102133Z",
// a blank for the "T", no zone for UTC) as seconds since 1970-01-01 UTC, the fraction dropped;
// nothing when it is no real date and time.
std::optional<std::int64_t> UtcSecondsOfIso8601(std::string_view text);

// A station's name from outside as it is stored: cut to kStationNameLimit characters (never
// inside a UTF-8 sequence); kNoObserverStation when there is none or it is empty.
std::string StationNameFromOutside(std::optional<std::string_view> name);

// Whether the token may go to this URL: https://, or http:// to a loopback address.
bool TokenMayGoTo(std::string_view url);

// The time a fetch still needs, from what it took so far: pages come newest first, so the part
// of the range from `oldest` to its end is done. Nothing before the first page with a time.
std::optional<double> FetchSecondsLeft(const FetchRange& range, const std::string& oldest,
                                       double elapsedSeconds);
// "about 40 s left", "about 12 min left", "about 3 h 5 min left"
std::string TimeLeftText(double seconds);

// The first page's URL.
std::string FetchUrl(const SatnogsSettings& settings, const FetchRange& range);

FetchResult FetchSatnogsFrames(HttpTransport& http, const SatnogsSettings& settings,
                               const std::string& token, const FetchRange& range, FetchSink& sink,
                               StopSignal& stop);

}  // namespace plovantis
