/*
 * Sends line-protocol batches to InfluxDB and deletes points again, through the 1.x or the 2.x
 * HTTP API as the destination says. write and remove build requests and hand each one to send.
 * send refuses a token over plain http to a remote host and adds the Authorization header. It
 * retries unanswered, 429 and 5xx requests with backoff until the stop signal or the unreachable
 * budget ends them. write and send share gzip_ and plainWanted_: a 415 to a gzip body turns
 * compression off, and write resends that batch once as plain text.
 */
#include "network/InfluxWriter.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "input/LiveCapture.h"
#include "network/InfluxToken.h"
#include "network/RetryPolicy.h"

#ifdef PLOVANTIS_HAVE_ZLIB
#include <zlib.h>
#endif

namespace plovantis {

namespace {

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The gzip form of the body (fast compression: the server, not our client, should be the limit).
std::optional<std::string> Gzip(std::string_view text) {
#ifdef PLOVANTIS_HAVE_ZLIB
    z_stream stream{};
    // Window bits 15 + 16 ask zlib for a gzip header and trailer rather than a zlib one, as
    // Content-Encoding gzip requires.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound gives room for the whole output, so a single deflate call with Z_FINISH must
    // reach Z_STREAM_END; any other result returns nothing and the caller sends plain text.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
#else
    (void)text;
    return std::nullopt;
#endif
}

// InfluxQL: an identifier in double quotes, a string in single quotes, each with its quote and
// backslash escaped.
std::string QuotedIn(std::string_view text, char quote) {
    std::string quoted(1, quote);
    for (const char c : text) {
        // For the quote "'" the text O'Hare becomes 'O\'Hare'.
        if (c == quote || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += quote;
    return quoted;
}

// RFC 3339 with milliseconds: "2026-12-13T06:19:38.001Z".
std::string Rfc3339(std::int64_t timeMs) {
    // Floor division keeps the millisecond part of negative times between 0 and 999: -1 ms gives
    // seconds -1 and ms 999.
    const std::int64_t seconds = timeMs >= 0 ? timeMs / 1000 : (timeMs - 999) / 1000;
    const std::int64_t ms = timeMs - seconds * 1000;
    std::string text = UtcTimeText(seconds);
    // The date takes the first ten characters; the separator after it becomes the "T" that RFC
    // 3339 uses.
    text[10] = 'T';
    // Adding 1000 pads the milliseconds to three digits: ms 7 gives "1007", written as ".007".
    const std::string digits = std::to_string(1000 + ms);
    return text + "." + digits.substr(1) + "Z";
}

// The server's own words from an error's body: 1.x {"error": ...}, 2.x {"message": ...}.
std::string ServerMessage(const HttpResponse& response) {
    // Parsing without exceptions: a body that is not JSON yields a discarded value, which is not
    // an object, so it falls through to the raw text.
    const nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    if (body.is_object()) {
        for (const char* key : {"error", "message"}) {
            if (body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
        }
    }
    // The raw body is cut to 300 bytes and its control characters are blanked, so the message
    // stays on one line.
    std::string text = response.body.substr(0, 300);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return text;
}

}  // namespace

bool InfluxGzipAvailable() {
#ifdef PLOVANTIS_HAVE_ZLIB
    return true;
#else
    return false;
#endif
}

InfluxWriter::InfluxWriter(HttpTransport& transport, InfluxDestination destination,
                           std::optional<std::string> token, std::string tokenFrom,
                           StopSignal& stop, InfluxWriteOptions options,
                           std::function<void(const std::string&)> say)
    : transport_(transport),
      destination_(std::move(destination)),
      token_(std::move(token)),
      tokenFrom_(std::move(tokenFrom)),
      stop_(stop),
      options_(options),
      say_(std::move(say)),
      gzip_(InfluxGzipAvailable()) {}

std::optional<std::string> InfluxWriter::problem() const {
    const std::optional<UrlOrigin> origin = OriginOf(destination_.url);
    if (!origin) return destination_.url + " is not an http:// or https:// address";
    // send runs this check before every request, so the token is never sent over plain http except
    // to a loopback host.
    if (token_ && origin->scheme != "https" && !IsLoopbackHost(origin->host)) {
        return "the InfluxDB token is sent only over https:// (or to this machine), and " +
               destination_.url + " is neither: use https:// in INFLUX_URL";
    }
    return std::nullopt;
}

std::string InfluxWriter::writeUrl() const {
    // precision=ms tells the server that the timestamps are milliseconds, as InfluxLineFormatter
    // writes them.
    if (!destination_.v2()) {
        return destination_.url + "/write?db=" + FormEncode(destination_.database) +
               "&precision=ms";
    }
    return destination_.url + "/api/v2/write?org=" + FormEncode(destination_.org) +
           "&bucket=" + FormEncode(destination_.bucket) + "&precision=ms";
}

InfluxResult InfluxWriter::write(std::string_view lines) {
    HttpRequest request;
    request.method = "POST";
    request.url = writeUrl();
    // Content-Type must stay the first header and Content-Encoding the second: send looks for
    // Content-Encoding at index 1, and the plain resend cuts the list back to one header.
    request.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    if (gzip_) {
        if (std::optional<std::string> packed = Gzip(lines)) {
            request.headers.emplace_back("Content-Encoding", "gzip");
            request.body = std::move(*packed);
        }
    }
    // Without zlib, or when compression failed, the body is the text itself.
    if (request.body.empty()) request.body = std::string(lines);
    InfluxResult result = send(request, "the write");
    // send sets this flag when the server answered 415 to the gzip body. The batch then goes once
    // more uncompressed, and that answer replaces the first. request still lacks Authorization
    // here, because send adds it to its own copy.
    if (plainWanted_) {
        plainWanted_ = false;
        request.headers.resize(1);
        request.body = std::string(lines);
        result = send(std::move(request), "the write");
    }
    return result;
}

InfluxResult InfluxWriter::remove(const std::vector<InfluxPointRef>& points) {
    // With nothing to delete, the default result comes back without any request.
    if (points.empty()) return {};
    if (!destination_.v2()) {
        // One request for all: InfluxQL takes statements separated by ";".
        std::string statements;
        for (const InfluxPointRef& point : points) {
            if (!statements.empty()) statements += ';';
            statements += "DELETE FROM " + QuotedIn(destination_.measurement, '"');
            statements += " WHERE \"station\" = " + QuotedIn(point.station, '\'');
            // Each statement matches one point by its station tag and its exact millisecond time,
            // for example time = 1700000000000ms.
            statements += " AND time = " + std::to_string(point.timeMs) + "ms";
        }
        HttpRequest request;
        request.method = "POST";
        request.url = destination_.url + "/query?db=" + FormEncode(destination_.database);
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = "q=" + FormEncode(statements);
        return send(std::move(request), "the deletion");
    }
    // The 2.x delete API takes one predicate and one range per call, so each point is its own
    // request, with start and stop both at the point's time. The first result that is not done
    // ends the loop and is returned.
    for (const InfluxPointRef& point : points) {
        nlohmann::json body;
        body["start"] = Rfc3339(point.timeMs);
        body["stop"] = Rfc3339(point.timeMs);
        body["predicate"] = "_measurement=" + QuotedIn(destination_.measurement, '"') +
                            " AND station=" + QuotedIn(point.station, '"');
        HttpRequest request;
        request.method = "POST";
        request.url = destination_.url + "/api/v2/delete?org=" + FormEncode(destination_.org) +
                      "&bucket=" + FormEncode(destination_.bucket);
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body.dump();
        InfluxResult result = send(std::move(request), "the deletion");
        if (!result.done()) return result;
    }
    return {};
}

InfluxResult InfluxWriter::send(HttpRequest request, std::string_view what) {
    // Every request passes this check first, writes and deletions alike.
    if (std::optional<std::string> refused = problem()) {
        return {InfluxOutcome::kRefused, *refused};
    }
    if (token_) request.headers.emplace_back("Authorization", "Token " + *token_);
    request.transferTimeoutSeconds = options_.requestSeconds;
    request.cancel = stop_.flag();
    Backoff backoff(options_.retryMinSeconds, options_.retryMaxSeconds);
    // Set at the first failed attempt; the time since then counts against unreachableSeconds.
    std::optional<std::chrono::steady_clock::time_point> firstFailure;
    for (;;) {
        if (stop_.stopped()) return {InfluxOutcome::kStopped, "stopped"};
        const HttpResponse response = transport_.send(request);
        if (response.failure == HttpFailure::kCancelled) {
            return {InfluxOutcome::kStopped, "stopped"};
        }
        if (response.failure == HttpFailure::kBadUrl) {
            return {InfluxOutcome::kRefused, destination_.url + ": " + response.error};
        }
        // Any 2xx status counts as success, 204 included.
        if (response.answered() && response.status >= 200 && response.status < 300) return {};
        // Only a request that carried Content-Encoding at index 1 turns gzip off; a 415 to a
        // deletion or to a plain body falls through to the refusals below.
        if (response.answered() && response.status == 415 && gzip_ && request.headers.size() > 1 &&
            request.headers[1].first == "Content-Encoding") {
            // A server or proxy that takes no gzip: plain text from now on.
            gzip_ = false;
            plainWanted_ = true;
            return {InfluxOutcome::kRefused, refusal(response)};
        }
        // Retried cases are no answer at all, 429 and 5xx; every other status, 3xx and other 4xx
        // included, is refused at once.
        const bool retry = !response.answered() || response.status == 429 ||
                           (response.status >= 500 && response.status < 600);
        if (!retry) return {InfluxOutcome::kRefused, refusal(response)};
        const auto now = std::chrono::steady_clock::now();
        if (!firstFailure) firstFailure = now;
        const double failing = std::chrono::duration<double>(now - *firstFailure).count();
        // The wait comes from the backoff, which is given the server's Retry-After value.
        const double wait = backoff.next(RetryAfterSeconds(response, NowSeconds()));
        const std::string reason = response.answered() ? "HTTP " + std::to_string(response.status) +
                                                             ": " + ServerMessage(response)
                                                       : "no answer: " + response.error;
        // Gives up before waiting when the wait would overrun the budget: with 600 s allowed, 590
        // s already failing and a 30 s wait, it stops now rather than after 620 s.
        if (failing + wait > options_.unreachableSeconds) {
            return {InfluxOutcome::kStopped,
                    "InfluxDB at " + destination_.url + " could not be reached within " +
                        std::to_string(static_cast<std::int64_t>(options_.unreachableSeconds)) +
                        " s (" + reason + ")"};
        }
        if (say_) {
            // The wait is rounded to whole seconds for display: 2.6 s shows as 3 s.
            say_(std::string(what) + " to " + destination_.url + " is tried again in " +
                 std::to_string(static_cast<std::int64_t>(wait + 0.5)) + " s: " + reason);
        }
        // waitFor returns false when stop is signalled during the wait.
        if (!stop_.waitFor(wait)) return {InfluxOutcome::kStopped, "stopped"};
    }
}

std::string InfluxWriter::refusal(const HttpResponse& response) const {
    const std::string status = "HTTP " + std::to_string(response.status);
    // A 401 or 403 points either at the missing token, with where to put it, or at the source of
    // the token that was refused.
    if (response.status == 401 || response.status == 403) {
        if (!token_) {
            return "InfluxDB at " + destination_.url + " asks for a token (" + status +
                   "): put it in the environment variable " + kInfluxTokenVariable +
                   " or in the file " + InfluxTokenPath() + " (readable by you only)";
        }
        return "InfluxDB at " + destination_.url + " refused the token from " + tokenFrom_ + " (" +
               status + ": " + ServerMessage(response) + ")";
    }
    // A 3xx status is reported with its Location header, since send makes no further request to
    // it.
    if (response.status >= 300 && response.status < 400) {
        return "InfluxDB at " + destination_.url + " answered " + status + " (moved to " +
               response.header("Location").value_or("nowhere said") +
               "); redirects are not followed: correct INFLUX_URL";
    }
    return "InfluxDB at " + destination_.url + " refused the points (" + status + ": " +
           ServerMessage(response) + ")";
}

}  // namespace plovantis
