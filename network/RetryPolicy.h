#pragma once
// What an answer of the network's database means for the request that got it, and how long to
// wait before asking again.
//   2xx: done (the database answers an upload with 201).
//   4xx but 429: refused for good (an upload is rejected and kept with the answer).
//   3xx: sent elsewhere; never followed (the token must not go elsewhere) and never asked again:
//   the operator fixes the URL.
//   429, 5xx, no answer (time-out, refused, broken, unreachable, TLS) and any other status: ask
//   again later; the back-off doubles from the minimum to the maximum, and a Retry-After is
//   waited out (up to an hour, so a wrong one cannot stall the queue for days).
//   A URL that cannot be sent to, or a cancelled request: stop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "network/Http.h"

namespace plovantis {

enum class AnswerClass { kDone, kRefused, kRedirected, kRetry, kStop };
AnswerClass ClassifyAnswer(const HttpResponse& response);

// A Retry-After header in seconds ("120") or as an HTTP date, given the time now (seconds since
// 1970-01-01 UTC); nothing when there is none or it cannot be read. Never negative.
std::optional<double> RetryAfterSeconds(const HttpResponse& response, std::int64_t nowSeconds);

inline constexpr double kLongestRetryAfter = 3600;

class Backoff {
  public:
    Backoff(double minSeconds, double maxSeconds) : min_(minSeconds), max_(maxSeconds) {}
    // The wait before the next attempt after a failure: min, 2 min, 4 min, ... up to max; at
    // least what the server asked for.
    double next(std::optional<double> retryAfterSeconds = std::nullopt);
    // After a success the next failure waits the minimum again.
    void reset() { step_ = 0; }

  private:
    double min_;
    double max_;
    int step_ = 0;
};

// For messages: "HTTP 400: <the answer's first 200 characters>" or "no answer: <reason>".
std::string AnswerText(const HttpResponse& response);

// For a 3xx: "the SatNOGS database answered HTTP 301 and sends the request to <Location>, which
// is not followed: set SATNOGS_URL to the database's address".
std::string RedirectText(const HttpResponse& response);

}  // namespace plovantis
