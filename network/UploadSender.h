#pragma once
// Sends the upload queue to the network's database, oldest frame first, one POST per frame.
// In:  an UploadQueue (the archive's), the settings (station, position, NORAD ID, URL, back-off),
//      an HttpTransport, a StopSignal.
// Out: per frame: 2xx -> marked sent (in its own transaction, right after the answer); 4xx but
//      429 -> marked rejected with the server's answer, never sent again; anything else -> the
//      same frame again after the back-off (Retry-After honoured), so the order is kept. The
//      back-off starts again after every answer that is not a failure.
// A frame whose answer never arrived may have been stored: it is sent again, the one way a frame
// can reach the database twice (at most once per such event).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/Http.h"
#include "network/RetryPolicy.h"
#include "network/SatnogsSettings.h"
#include "network/StopSignal.h"

namespace plovantis {

struct QueuedFrame {
    std::int64_t id = 0;              // the queue's own
    std::vector<std::uint8_t> frame;  // AX.25, without the command byte
    std::int64_t timeSeconds = 0;     // reception time, UTC seconds since 1970-01-01
};

class UploadQueue {
  public:
    virtual ~UploadQueue() = default;
    // The oldest frame still waiting; nothing when none waits or the queue cannot be read (then
    // problem() says why).
    virtual std::optional<QueuedFrame> oldestWaiting() = 0;
    virtual bool markSent(std::int64_t id) = 0;
    virtual bool markRejected(std::int64_t id, const std::string& answer) = 0;
    virtual std::string problem() const = 0;
};

class UploadListener {
  public:
    virtual ~UploadListener() = default;
    virtual void sent(const QueuedFrame&) {}
    virtual void rejected(const QueuedFrame&, const std::string& /*answer*/) {}
    virtual void retrying(const QueuedFrame&, const std::string& /*reason*/, double /*seconds*/) {}
};

enum class UploadRunEnd {
    kQueueEmpty,       // every waiting frame was sent or rejected
    kStopped,          // stop() or the deadline: what is not sent stays queued
    kSettingsMissing,  // station, position or NORAD ID not set: nothing was sent
    kQueueFailed,      // the queue could not be read or marked (UploadQueue::problem())
    kCannotSend,       // the URL cannot be sent to
};

// <URL>/api/telemetry/
std::string TelemetryEndpoint(const SatnogsSettings& settings);

// The request that uploads one queued frame.
HttpRequest UploadRequest(const SatnogsSettings& settings, const std::string& version,
                          const QueuedFrame& frame);

class UploadSender {
  public:
    UploadSender(HttpTransport& http, UploadQueue& queue, SatnogsSettings settings,
                 std::string version, UploadListener& listener, StopSignal& stop);

    // Sends until nothing waits or it is stopped.
    UploadRunEnd sendWaiting();
    // Why the last run ended, for kQueueFailed and kCannotSend.
    const std::string& problem() const { return problem_; }

    // The time-out of one request (transfer); the connection's is a third of it.
    static constexpr double kRequestSeconds = 30;
    void setRequestSeconds(double seconds) { requestSeconds_ = seconds; }

  private:
    HttpTransport& http_;
    UploadQueue& queue_;
    SatnogsSettings settings_;
    std::string version_;
    UploadListener& listener_;
    StopSignal& stop_;
    Backoff backoff_;
    double requestSeconds_ = kRequestSeconds;
    std::string problem_;
};

}  // namespace plovantis
