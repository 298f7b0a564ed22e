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
// only to the origin of the configured URL (a "next" link elsewhere is not followed).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/Http.h"
#include "network/SatnogsSettings.h"
#include "network/StopSignal.h"

namespace plovantis {

inline constexpr int kFetchRetries = 10;

struct FetchedFrame {
    std::string time;                 // "YYYY-MM-DD HH:MM:SS" as the database gave it; may be empty
    std::vector<std::uint8_t> frame;  // AX.25 bytes, as an export line holds them
    std::string observer;             // the station that heard it, as in an export's last field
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

// Whether the token may go to this URL: https://, or http:// to a loopback address.
bool TokenMayGoTo(std::string_view url);

// The first page's URL.
std::string FetchUrl(const SatnogsSettings& settings, const FetchRange& range);

FetchResult FetchSatnogsFrames(HttpTransport& http, const SatnogsSettings& settings,
                               const std::string& token, const FetchRange& range, FetchSink& sink,
                               StopSignal& stop);

}  // namespace plovantis
