#pragma once
// Points into InfluxDB over its HTTP API, and points taken out again.
// In:  a destination (InfluxSettings.h), the token if any, lines of the line protocol
//      (InfluxLine.h), points to delete (a station and a time).
// Out: for each request, done, refused for good with the server's message, or stopped (a
//      signal, or the server not reached within the time allowed).
//   Writes: 1.x POST URL/write?db=NAME&precision=ms, 2.x POST
//     URL/api/v2/write?org=ORG&bucket=BUCKET&precision=ms, gzip-compressed (sent plain from
//     then on when a server answers 415 to it). Milliseconds, since two beacons of one second
//     lie 1 ms apart.
//   Deletes: 1.x POST URL/query?db=NAME with "DELETE FROM ... WHERE station = ... AND time = ..."
//     statements; 2.x POST URL/api/v2/delete?org=ORG&bucket=BUCKET, one point each.
//   A 2xx is done; 429, 5xx and no answer (time-out, refused, broken) are tried again after the
//   back-off (doubling from min to max, Retry-After honoured); anything else (4xx, a redirect,
//   which is never followed) is refused: 401 and 403 name the token without showing it.
// The token goes in "Authorization: Token TOKEN" (2.x, and 1.x from 1.8 on), only over https://
// or to a loopback address.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/Http.h"
#include "network/InfluxSettings.h"
#include "network/StopSignal.h"

namespace plovantis {

struct InfluxWriteOptions {
    double retryMinSeconds = 2;
    double retryMaxSeconds = 600;
    // A request that has found no server for this long (from its first failure) is given up.
    double unreachableSeconds = 60;
    double requestSeconds = 120;  // one exchange
};

enum class InfluxOutcome { kDone, kRefused, kStopped };

struct InfluxResult {
    InfluxOutcome outcome = InfluxOutcome::kDone;
    std::string message;  // why, when not done
    bool done() const { return outcome == InfluxOutcome::kDone; }
};

// A point to take out: the measurement is the destination's.
struct InfluxPointRef {
    std::string station;
    std::int64_t timeMs = 0;
};

// Whether the gzip form is built in (zlib; not in every build for Windows).
bool InfluxGzipAvailable();

class InfluxWriter {
  public:
    // tokenFrom: where the token came from (the variable's name or the file's path), for a
    // refusal's message. say: a retry's reason and wait, for the operator; may be empty.
    InfluxWriter(HttpTransport& transport, InfluxDestination destination,
                 std::optional<std::string> token, std::string tokenFrom, StopSignal& stop,
                 InfluxWriteOptions options, std::function<void(const std::string&)> say = {});

    // Why nothing may be sent (a token over plain http to another machine), or nothing.
    std::optional<std::string> problem() const;
    // The URL as it may be shown: the server's, never a secret.
    const std::string& shownUrl() const { return destination_.url; }
    const InfluxDestination& destination() const { return destination_; }

    InfluxResult write(std::string_view lines);
    InfluxResult remove(const std::vector<InfluxPointRef>& points);

    // The request URLs, for tests and the bench.
    std::string writeUrl() const;

  private:
    InfluxResult send(HttpRequest request, std::string_view what);
    std::string refusal(const HttpResponse& response) const;

    HttpTransport& transport_;
    InfluxDestination destination_;
    std::optional<std::string> token_;
    std::string tokenFrom_;
    StopSignal& stop_;
    InfluxWriteOptions options_;
    std::function<void(const std::string&)> say_;
    bool gzip_;
    bool plainWanted_ = false;
};

}  // namespace plovantis
