/*
 * Turns an HTTP answer into what the request should do next, reads a Retry-After header, and
 * computes the doubling wait between attempts. ClassifyAnswer and RetryAfterSeconds feed
 * Backoff::next in a caller's retry loop. AnswerText and RedirectText only build message text,
 * with the server's bytes made printable first.
 */
#include "network/RetryPolicy.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "network/TelemetryForm.h"

namespace plovantis {

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT" (the one date form HTTP servers send today).
std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Only the fixed-width form passes: exactly 29 characters, a comma after the three-letter day
    // and " GMT" at the end. Other date forms give nothing, so the header is ignored.
    if (text.size() != 29 || text[3] != ',' || text.substr(25) != " GMT") return std::nullopt;
    const std::string_view month = text.substr(8, 3);
    int number = 0;
    for (int i = 0; i < 12; ++i) {
        if (kMonths[i] == month) number = i + 1;
    }
    if (number == 0) return std::nullopt;
    // Into "YYYY-MM-DD HH:MM:SS".
    std::string iso(text.substr(12, 4));
    iso += '-';
    iso += static_cast<char>('0' + number / 10);
    iso += static_cast<char>('0' + number % 10);
    iso += '-';
    iso += text.substr(5, 2);
    iso += ' ';
    iso += text.substr(17, 8);
    return SecondsFromTimeText(iso);
}

}  // namespace

AnswerClass ClassifyAnswer(const HttpResponse& response) {
    // Only a bad URL or a cancelled request stops. Every other transport failure, such as a
    // time-out or a refused connection, is worth another attempt. kNone goes on to the status
    // checks.
    switch (response.failure) {
        case HttpFailure::kNone:
            break;
        case HttpFailure::kBadUrl:
        case HttpFailure::kCancelled:
            return AnswerClass::kStop;
        default:
            return AnswerClass::kRetry;
    }
    if (response.status >= 200 && response.status < 300) return AnswerClass::kDone;
    if (response.status >= 300 && response.status < 400) return AnswerClass::kRedirected;
    // 429 is kept out of the refused range. It, 5xx and any status outside 200 to 499 fall through
    // to retry.
    if (response.status >= 400 && response.status < 500 && response.status != 429) {
        return AnswerClass::kRefused;
    }
    return AnswerClass::kRetry;
}

std::optional<double> RetryAfterSeconds(const HttpResponse& response, std::int64_t nowSeconds) {
    const auto header = response.header("Retry-After");
    if (!header || header->empty()) return std::nullopt;
    const std::string& text = *header;
    std::int64_t seconds = 0;
    // The whole text must be digits: "120" gives 120. "120s" fails the end check and is tried as a
    // date, which then gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc() && end == text.data() + text.size()) {
        if (seconds < 0) return std::nullopt;
        return static_cast<double>(seconds);
    }
    if (const auto at = ParseHttpDate(text)) {
        // A date already past gives 0, not a negative wait.
        return static_cast<double>(std::max<std::int64_t>(0, *at - nowSeconds));
    }
    return std::nullopt;
}

double Backoff::next(std::optional<double> retryAfterSeconds) {
    // With min 2 and max 600 the waits are 2, 4, 8 and so on up to 512. Then 1024 reaches the cap,
    // so the wait is 600 and step_ stops growing, and every later call also gives 600 until
    // reset().
    double wait = min_ * std::pow(2.0, step_);
    if (wait >= max_) {
        wait = max_;
    } else {
        ++step_;
    }
    // Retry-After can only lengthen the wait, and is capped first: a computed 4 with Retry-After
    // 7200 gives 3600, and with Retry-After 1 it stays 4.
    if (retryAfterSeconds) wait = std::max(wait, std::min(*retryAfterSeconds, kLongestRetryAfter));
    return wait;
}

namespace {

// The server's text goes to a terminal or a window: no control characters from it.
std::string Printable(std::string text) {
    // Newlines, tabs, escapes and DEL become spaces, so a multi-line error body reads as one line.
    // Trailing spaces are then trimmed.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::string AnswerText(const HttpResponse& response) {
    if (!response.answered()) return "no answer: " + response.error;
    std::string text = "HTTP " + std::to_string(response.status);
    // The body is cut to its first 200 bytes before cleaning. An empty or all-blank body leaves
    // just "HTTP <status>".
    const std::string body = Printable(response.body.substr(0, 200));
    if (!body.empty()) text += ": " + body;
    return text;
}

std::string RedirectText(const HttpResponse& response) {
    const std::optional<std::string> location = response.header("Location");
    const std::string where = location && !location->empty()
                                  ? Printable(location->substr(0, 300))
                                  : std::string("no address (no Location)");
    return "the SatNOGS database answered HTTP " + std::to_string(response.status) +
           " and sends the request to " + where +
           ", which is not followed: set SATNOGS_URL to the database's address";
}

}  // namespace plovantis
