/*
 * Downloads a satellite's telemetry frames from the SatNOGS database one page at a time, handing
 * each page's frames to a FetchSink. Each page body is read by a streaming JSON reader
 * (PageReader) that keeps only the frame, timestamp and observer fields and counts results it
 * cannot use. The loop paces requests, retries failed ones with a Backoff, and stops on refusals,
 * redirects or pages that do not reach further back in time. A next link is followed only if it
 * stays on the first URL's origin and has not been asked before. The time parsing, station-name
 * cutting and time-left estimate are helpers for this and for callers.
 */
#include "network/SatnogsFetch.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "network/RetryPolicy.h"
#include "network/TelemetryForm.h"

namespace plovantis {

namespace {

// Wall-clock seconds since 1970, as RetryAfterSeconds needs for HTTP dates and the 429 message
// needs for its retry time. The pacing uses the steady clock instead.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// -1 marks a character that is not a hex digit; BytesOfHex rejects the frame on it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The database keeps a frame's text as the station sent it: blanks and line ends inside or
// around the digits are no part of the frame.
std::optional<std::vector<std::uint8_t>> BytesOfHex(const std::string& text) {
    std::string hex;
    hex.reserve(text.size());
    for (const char c : text) {
        if (!IsBlank(c)) hex += c;
    }
    // Blanks are dropped before pairing, so "0A 1B" gives two bytes. An odd digit count such as
    // "0A1", or nothing at all, gives no frame.
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Each pair is high nibble then low nibble: "a5" gives 10 * 16 + 5 = 165.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// The digits at text[at, at + count) as a number; false when any is not a digit.
bool TakeDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    // On failure `at` is left where it was, though `value` may hold part of a number. Callers
    // return at once on false, so the partial value is never used.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

// Advances only on a match, so a caller can try several separators in a row, as with 'T', 't' or '
// '.
bool Take(std::string_view text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// A result of a page as it is read: the fields taken, each the last of its name.
struct ResultFields {
    // Optional so that a null or non-string value for the key clears what an earlier duplicate key
    // set.
    std::optional<std::string> frame;
    std::optional<std::string> timestamp;
    std::optional<std::string> observer;
};

// The time stays empty when the timestamp is absent or not readable ISO 8601. The observer goes
// through StationNameFromOutside, so a missing one gets kNoObserverStation.
FetchedFrame FrameOf(const ResultFields& fields, std::vector<std::uint8_t> bytes) {
    FetchedFrame frame;
    frame.frame = std::move(bytes);
    const std::optional<std::int64_t> seconds =
        fields.timestamp ? UtcSecondsOfIso8601(*fields.timestamp) : std::nullopt;
    if (seconds) frame.time = TimeTextFromSeconds(*seconds);
    frame.observer = StationNameFromOutside(fields.observer);
    return frame;
}

// One page read as it is parsed: {"next", "results": [...]} or a plain list of results. Only
// the fields taken are kept; everything else, however large or deep, is passed over.
class PageReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Frames are appended to the caller's vector through a reference, so that vector must outlive
    // the reader.
    explicit PageReader(std::vector<FetchedFrame>& frames) : frames_(frames) {}

    // Every scalar but a string passes nullptr. Under "next" or a taken field, a null, number or
    // boolean clears the value instead of setting it.
    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& text) override { return scalar(&text); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // A key at depth 1 names the top object's member. Inside a result, a key at resultsDepth_ + 1
    // names a field: in {"results": [{"frame": ...}]}, "frame" is seen at depth 3 with
    // resultsDepth_ 2.
    bool key(string_t& name) override {
        if (depth_ == 1) topKey_ = name;
        if (inResult_ && depth_ == resultsDepth_ + 1) resultKey_ = name;
        return true;
    }
    // Returning false makes sax_parse return false, which the fetch loop reports as unexpected
    // JSON.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    // Either shape, with its results.
    bool expected() const { return (plainList_ || sawResults_) && !wrong_; }
    bool plainList() const { return plainList_; }
    const std::optional<std::string>& next() const { return next_; }
    std::int64_t unreadable() const { return unreadable_; }

  private:
    bool open(bool object) {
        // The limit is checked before descending; returning false aborts the parse, and tooDeep_
        // lets the message say why.
        if (depth_ >= kJsonDepthLimit) {
            tooDeep_ = true;
            return false;
        }
        // The outer value decides the shape: a top-level array is itself the results list, whose
        // members then sit at depth 1.
        if (depth_ == 0) {
            plainList_ = !object;
            if (plainList_) resultsDepth_ = 1;
        } else if (depth_ == 1 && !plainList_ && topKey_ == "results") {
            if (object) {
                wrong_ = true;
            } else {
                resultsDepth_ = 2;
                sawResults_ = true;
            }
        } else if (resultsDepth_ != 0 && depth_ == resultsDepth_) {
            // A results member that is an object starts a fresh result; a nested list as a member
            // is counted unreadable and its contents are passed over.
            if (object) {
                inResult_ = true;
                result_ = ResultFields();
            } else {
                ++unreadable_;
            }
        }
        ++depth_;
        return true;
    }
    bool close() {
        // Decrementing first puts depth_ back at the level where the closing container was opened.
        --depth_;
        // A result object has ended: its frame text becomes bytes, or it is counted unreadable,
        // including when it had no "frame" at all (the empty string gives no bytes).
        if (inResult_ && depth_ == resultsDepth_) {
            inResult_ = false;
            auto bytes = BytesOfHex(result_.frame.value_or(std::string()));
            if (bytes) {
                frames_.push_back(FrameOf(result_, std::move(*bytes)));
            } else {
                ++unreadable_;
            }
        } else if (resultsDepth_ != 0 && depth_ == resultsDepth_ - 1) {
            resultsDepth_ = 0;  // the results' list ended
        }
        return true;
    }
    bool scalar(const std::string* text) {
        // A bare scalar as the whole document is not a page of either shape.
        if (depth_ == 0) {
            wrong_ = true;
        } else if (depth_ == 1 && !plainList_) {
            if (topKey_ == "next") {
                next_.reset();
                // An empty or non-string "next" means no further page, matching a null in the
                // database's answer.
                if (text != nullptr && !text->empty()) next_ = *text;
            } else if (topKey_ == "results") {
                wrong_ = true;
            }
        } else if (resultsDepth_ != 0 && depth_ == resultsDepth_) {
            ++unreadable_;
        } else if (inResult_ && depth_ == resultsDepth_ + 1) {
            // Only these three names are kept, and only directly inside the result object; deeper
            // members with the same names are ignored by the depth check.
            std::optional<std::string>* field = resultKey_ == "frame"       ? &result_.frame
                                                : resultKey_ == "timestamp" ? &result_.timestamp
                                                : resultKey_ == "observer"  ? &result_.observer
                                                                            : nullptr;
            if (field != nullptr) {
                if (text != nullptr) {
                    *field = *text;
                } else {
                    field->reset();
                }
            }
        }
        return true;
    }

    std::vector<FetchedFrame>& frames_;
    int depth_ = 0;
    int resultsDepth_ = 0;  // the depth of the results' list's members; 0 outside it
    bool plainList_ = false;
    // Set when the "results" list opens; expected() needs it for the object shape.
    bool sawResults_ = false;
    bool wrong_ = false;
    bool tooDeep_ = false;
    bool inResult_ = false;
    std::string topKey_;
    std::string resultKey_;
    ResultFields result_;
    std::optional<std::string> next_;
    // Counts results dropped: members that are not objects, and objects whose frame is missing,
    // odd-length or not hex.
    std::int64_t unreadable_ = 0;
};

// FNV-1a: the pages asked are remembered by this, not by their URLs.
std::uint64_t HashOf(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Remembers the page; false when it was asked before.
bool FirstTimeAsked(std::unordered_set<std::uint64_t>& asked, std::string_view url) {
    // insert reports false in .second when the hash is already present, which is what marks a
    // repeat.
    return asked.insert(HashOf(url)).second;
}

bool SameOrigin(const std::optional<UrlOrigin>& a, const std::optional<UrlOrigin>& b) {
    // A missing origin on either side counts as different, so an unparsable link is never taken as
    // ours.
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

// A server behind a proxy that speaks https for it writes its links with http://: such a link
// to our https origin's host and port is asked over https.
std::string OverHttpsWhenOursIs(const std::string& next, const std::optional<UrlOrigin>& ours) {
    const auto origin = OriginOf(next);
    // Only an http link, and only when our own origin is https, is considered; everything else is
    // returned unchanged.
    if (!ours || ours->scheme != "https" || !origin || origin->scheme != "http") return next;
    std::string upgraded = "https" + next.substr(next.find("://"));
    // The upgrade is kept only if the result matches our scheme, host and port. An http link to
    // another host or port stays as it was, and the caller's origin check then rejects it.
    return SameOrigin(OriginOf(upgraded), ours) ? upgraded : next;
}

std::string SecondsText(double seconds) {
    // Rounded to whole seconds: 90 gives "90 s", 150 gives (150 + 30) / 60 = "3 min", and 7300
    // gives "2 h 1 min", with hours shown from two hours up.
    const auto whole = static_cast<std::int64_t>(seconds + 0.5);
    if (whole < 120) return std::to_string(whole) + " s";
    if (whole < 2 * 3600) return std::to_string((whole + 30) / 60) + " min";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

// Reads "YYYY-MM-DDTHH:MM[:SS[.fff]][Z|±HH[:MM]]" or the same without dashes and colons. A missing
// zone counts as UTC, and fractions of a second are dropped.
std::optional<std::int64_t> UtcSecondsOfIso8601(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    int year = 0;
    int month = 0;
    int day = 0;
    if (!TakeDigits(text, at, 4, year)) return std::nullopt;
    // A dash after the year selects the extended form, which then requires the dash before the day
    // and the colons in the time. Without it none of them may appear.
    const bool extended = Take(text, at, '-');
    if (!TakeDigits(text, at, 2, month) || (extended && !Take(text, at, '-')) ||
        !TakeDigits(text, at, 2, day)) {
        return std::nullopt;
    }
    // A date alone is refused: a 'T', 't' or space must join it to a time.
    if (!Take(text, at, 'T') && !Take(text, at, 't') && !Take(text, at, ' ')) return std::nullopt;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!TakeDigits(text, at, 2, hour) || (extended && !Take(text, at, ':')) ||
        !TakeDigits(text, at, 2, minute)) {
        return std::nullopt;
    }
    const bool withSeconds =
        extended ? Take(text, at, ':') : at < text.size() && text[at] >= '0' && text[at] <= '9';
    if (withSeconds && !TakeDigits(text, at, 2, second)) return std::nullopt;
    if (withSeconds && (Take(text, at, '.') || Take(text, at, ','))) {
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A '.' or ',' must be followed by at least one digit; the digits are skipped, so the
        // result is truncated to whole seconds.
        if (at == digits) return std::nullopt;
    }
    int offsetMinutes = 0;
    const bool utc = Take(text, at, 'Z') || Take(text, at, 'z');
    if (!utc && at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at++] == '+' ? 1 : -1;
        int hours = 0;
        int minutes = 0;
        if (!TakeDigits(text, at, 2, hours)) return std::nullopt;
        // Offset minutes are optional only at the end of the text, so "+02" and "+02:00" both give
        // 120 minutes, and "+0200" works as well.
        if (at < text.size()) {
            Take(text, at, ':');
            if (!TakeDigits(text, at, 2, minutes)) return std::nullopt;
        }
        if (hours > 23 || minutes > 59) return std::nullopt;
        // The offset is subtracted below: 10:00 with +02:00 gives 08:00 UTC.
        offsetMinutes = sign * (hours * 60 + minutes);
    }
    // Anything left over, such as a second zone, rejects the whole text.
    if (at != text.size()) return std::nullopt;
    const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                              std::chrono::day(day)};
    // date.ok() refuses impossible days such as 31 April or 29 February outside leap years. A leap
    // second (:60) is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::int64_t days = sys_days(date).time_since_epoch().count();
    // sys_days counts days from 1970-01-01, so one day adds 86400 seconds.
    return days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
}

std::string StationNameFromOutside(std::optional<std::string_view> name) {
    // No name, or an empty one, becomes the kNoObserverStation placeholder.
    if (!name || name->empty()) return kNoObserverStation;
    std::size_t at = 0;
    // Counts characters rather than bytes: a two-byte UTF-8 letter takes one of the
    // kStationNameLimit places, and a cut never splits a sequence.
    for (std::size_t characters = 0; at < name->size() && characters < kStationNameLimit;
         ++characters) {
        // A UTF-8 sequence's continuation bytes go with its first byte.
        ++at;
        while (at < name->size() && (static_cast<unsigned char>((*name)[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(name->substr(0, at));
}

bool TokenMayGoTo(std::string_view url) {
    const auto origin = OriginOf(url);
    if (!origin) return false;
    // An unparsable URL gets no token. Plain http is allowed only to a loopback host.
    return origin->scheme == "https" || IsLoopbackHost(origin->host);
}

std::optional<double> FetchSecondsLeft(const FetchRange& range, const std::string& oldest,
                                       double elapsedSeconds) {
    const std::optional<std::int64_t> at =
        oldest.empty() ? std::nullopt : SecondsFromTimeText(oldest);
    const double span = static_cast<double>(range.toSeconds - range.fromSeconds);
    // No estimate without a readable oldest time, a positive span, some elapsed time, or (below)
    // some progress, which also rules out dividing by zero.
    if (!at || !(span > 0) || !(elapsedSeconds > 0)) return std::nullopt;
    const double done = std::clamp(static_cast<double>(range.toSeconds - *at) / span, 0.0, 1.0);
    if (!(done > 0)) return std::nullopt;
    return elapsedSeconds * (1 - done) / done;
}

std::string TimeLeftText(double seconds) {
    return "about " + SecondsText(seconds) + " left";
}

std::string FetchUrl(const SatnogsSettings& settings, const FetchRange& range) {
    // value_or(0) only fills the text; FetchSatnogsFrames refuses an unset ID before building the
    // URL.
    return settings.url +
           "/api/telemetry/?satellite=" + std::to_string(settings.noradId.value_or(0)) +
           "&start=" + FormEncode(TimeTextFromSeconds(range.fromSeconds, true)) +
           "&end=" + FormEncode(TimeTextFromSeconds(range.toSeconds, true));
}

// On return either result.complete is true or result.problem says why the fetch stopped and how
// far it got. Nothing is sent when the ID is unset or the token may not go to the URL.
FetchResult FetchSatnogsFrames(HttpTransport& http, const SatnogsSettings& settings,
                               const std::string& token, const FetchRange& range, FetchSink& sink,
                               StopSignal& stop) {
    FetchResult result;
    if (!settings.noradId) {
        result.problem = "the satellite's NORAD ID is not set (conf.ini NORAD_ID or --norad)";
        return result;
    }
    const std::string first = FetchUrl(settings, range);
    if (!TokenMayGoTo(first)) {
        result.problem =
            "the API token is sent only over https:// (or to this machine), and "
            "SATNOGS_URL is " +
            settings.url;
        return result;
    }
    const auto origin = OriginOf(first);
    Backoff backoff(settings.retryMinSeconds, settings.retryMaxSeconds);
    std::string url = first;
    bool plainList = false;
    // The first URL is remembered too, so a next link pointing back to page one ends the loop.
    std::unordered_set<std::uint64_t> asked;
    FirstTimeAsked(asked, first);
    // The oldest frame time of all pages taken so far; each new page must go further back than
    // this.
    std::optional<std::int64_t> oldest;  // of the pages so far
    int failures = 0;
    std::string reason;
    // The pacing: when the last page request started; none before the first, and none after a
    // 429 that said how long to wait (the wait was the server's own pacing).
    std::optional<std::chrono::steady_clock::time_point> lastStart;
    for (;;) {
        if (stop.stopped()) {
            reason = "cancelled";
            break;
        }
        // Starts of page requests are kept at least fetchIntervalSeconds apart. waitFor returning
        // false means the stop signal fired during the wait.
        if (lastStart) {
            const std::chrono::duration<double> since =
                std::chrono::steady_clock::now() - *lastStart;
            const double wait = settings.fetchIntervalSeconds - since.count();
            if (wait > 0 && !stop.waitFor(wait)) {
                reason = "cancelled";
                break;
            }
        }
        lastStart = std::chrono::steady_clock::now();
        HttpRequest request;
        request.url = url;
        // The token is sent with every page. The checks on each next link keep every request on
        // the first URL's origin.
        request.headers.emplace_back("Authorization", "Token " + token);
        request.headers.emplace_back("Accept", "application/json");
        request.connectTimeoutSeconds = 10;
        request.transferTimeoutSeconds = 60;
        // Lets the transport abort a request in flight when the stop signal fires.
        request.cancel = stop.flag();
        const HttpResponse response = http.send(request);
        const AnswerClass answer = ClassifyAnswer(response);
        // Checked before classification, where 401 and 403 would count as a plain refusal, to
        // point at the token's sources.
        if (response.answered() && (response.status == 401 || response.status == 403)) {
            reason = "the SatNOGS database did not accept the API token (HTTP " +
                     std::to_string(response.status) +
                     "): check PLOVANTIS_SATNOGS_TOKEN or the satnogs-token file";
            break;
        }
        // Plain-list pages are numbered by this loop, so a 404 after at least one such page means
        // the numbers ran past the last page.
        if (plainList && response.answered() && response.status == 404) {
            result.complete = true;  // past the last page
            break;
        }
        // A 404 on the very first page means the database does not know the satellite.
        if (result.pages == 0 && response.answered() && response.status == 404) {
            reason = "the SatNOGS database at " + settings.url + " does not know the NORAD ID " +
                     std::to_string(*settings.noradId) +
                     " (HTTP 404): set NORAD_ID (or --norad) to the satellite's catalogue number";
            break;
        }
        // Read once here: the 429 check and the back-off both use it.
        const std::optional<double> retryAfter = RetryAfterSeconds(response, NowSeconds());
        if (response.answered() && response.status == 429 && !retryAfter) {
            // The database's limit for a satellite flagged for its frequencies: one list a day.
            // Asking again within the day only counts against it.
            reason =
                "the SatNOGS database answered HTTP 429 without Retry-After: it limits this "
                "satellite's requests to one a day; try again after " +
                TimeTextFromSeconds(NowSeconds() + 86400) + " UTC";
            break;
        }
        if (answer == AnswerClass::kRedirected) {
            reason = RedirectText(response);
            break;
        }
        if (answer == AnswerClass::kStop) {
            reason = response.failure == HttpFailure::kCancelled
                         ? std::string("cancelled")
                         : "cannot ask " + url + ": " + response.error;
            break;
        }
        if (answer == AnswerClass::kRefused) {
            reason = "the SatNOGS database refused the request: " + AnswerText(response);
            break;
        }
        if (answer == AnswerClass::kRetry) {
            // failures counts consecutive failures of the same page, since a page taken resets it.
            // The attempt after kFetchRetries of them ends the fetch.
            if (++failures > kFetchRetries) {
                reason = "page " + std::to_string(result.pages + 1) + " failed " +
                         std::to_string(failures) + " times in a row: " + AnswerText(response);
                break;
            }
            const double wait = backoff.next(retryAfter);
            const bool throttled = response.answered() && response.status == 429;
            // retryAfter is always set when throttled, because a 429 without it has already ended
            // the loop.
            sink.retrying(throttled ? "the SatNOGS database asks to wait (HTTP 429, Retry-After " +
                                          SecondsText(*retryAfter) + ")"
                                    : AnswerText(response),
                          wait);
            if (!stop.waitFor(wait)) {
                reason = "cancelled";
                break;
            }
            // The server's wait is over: the page is asked at once, and the pacing counts anew
            // from it.
            if (throttled) lastStart.reset();
            continue;
        }
        // A good answer clears the failure count and restarts the back-off at its minimum.
        failures = 0;
        backoff.reset();

        std::vector<FetchedFrame> frames;
        PageReader page(frames);
        // sax_parse returns false on a syntax error, on the depth limit, and on any handler
        // refusing.
        const bool parsed = nlohmann::json::sax_parse(response.body, &page);
        if (!parsed || !page.expected()) {
            reason = "page " + std::to_string(result.pages + 1) +
                     " of the SatNOGS database's answer " +
                     (page.tooDeep()
                          ? "is nested deeper than " + std::to_string(kJsonDepthLimit) + " levels"
                          : std::string("is not the expected JSON"));
            break;
        }
        std::optional<std::string> next = page.next();
        // The plain list has no next link, so page numbers are made up while pages keep bringing
        // results. After page 1 (pages still 0) page=2 is asked. An empty page ends the fetch as
        // complete.
        if (page.plainList()) {
            plainList = true;
            if (!frames.empty() || page.unreadable() > 0) {
                next = first + "&page=" + std::to_string(result.pages + 2);
            }
        }
        result.unreadable += page.unreadable();
        std::optional<std::int64_t> pageOldest;
        // Frames without a readable time are left out of the page's oldest time.
        for (const FetchedFrame& frame : frames) {
            const std::optional<std::int64_t> at =
                frame.time.empty() ? std::nullopt : SecondsFromTimeText(frame.time);
            if (at && (!pageOldest || *at < *pageOldest)) pageOldest = at;
        }
        // result.oldest only ever moves back in time; the guard below compares against `oldest`,
        // which is updated after it.
        if (pageOldest && (!oldest || *pageOldest < *oldest)) {
            result.oldest = TimeTextFromSeconds(*pageOldest);
        }
        std::string problem;
        // The sink may refuse the frames, for example on a storage failure, and then fills in the
        // reason.
        if (!sink.take(frames, problem)) {
            reason = problem;
            break;
        }
        ++result.pages;
        result.frames += static_cast<std::int64_t>(frames.size());
        sink.progress(result.pages, result.frames, result.oldest);
        // No next link after a page taken is the normal end.
        if (!next) {
            result.complete = true;
            break;
        }
        // Pages come newest first: one that does not reach further back goes round in a circle.
        if (!pageOldest || (oldest && *pageOldest >= *oldest)) {
            reason = "page " + std::to_string(result.pages) + " brought nothing older than " +
                     (result.pages == 1 ? std::string("the end of the range")
                                        : std::string("the page before it")) +
                     ", so the database's pages would not end";
            break;
        }
        oldest = pageOldest;
        // The upgrade comes before the checks, so an http link from a proxied https server passes
        // the origin test.
        next = OverHttpsWhenOursIs(*next, origin);
        if (!TokenMayGoTo(*next) || !SameOrigin(OriginOf(*next), origin)) {
            reason = "the next page is at another address (" + *next + "), which is not asked";
            break;
        }
        if (!FirstTimeAsked(asked, *next)) {
            reason = "the next page (" + *next +
                     ") is one already asked, so the database's pages would not end";
            break;
        }
        url = *next;
    }
    // For example "cancelled; stopped after 1 page (3 frames, from <oldest> to <range end> of the
    // range)". The time span is left out when no frame had a time.
    if (!result.complete) {
        result.problem = reason + "; stopped after " + std::to_string(result.pages) + " page" +
                         (result.pages == 1 ? "" : "s") + " (" + std::to_string(result.frames) +
                         " frames";
        if (!result.oldest.empty()) {
            result.problem += ", from " + result.oldest + " to " +
                              TimeTextFromSeconds(range.toSeconds) + " of the range";
        }
        result.problem += ")";
    }
    return result;
}

}  // namespace plovantis
