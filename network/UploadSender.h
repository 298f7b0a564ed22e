#pragma once
// Sends the upload queue to the network's database, oldest frame first, one POST per frame.
// In:  an UploadQueue (the archive's), the settings (station, position, NORAD ID, URL, back-off),
//      an HttpTransport, a StopSignal.
// Out: per frame: 2xx -> marked sent (in its own transaction, right after the answer); 4xx but
//      429 -> marked rejected with the server's answer, never sent again; 3xx -> the run stops
//      (never followed, never sent again: the URL is wrong); anything else -> the same frame
//      again after the back-off (Retry-After honoured), so the order is kept. The back-off starts
//      again after every answer that is not a failure.
// A frame the server fails (5xx) kHoldAfterServerErrors times in a row is the frame's fault when
// the next frame then gets through: it is set aside ("held", with its last answer) and the queue
// goes on; alone in the queue, it is held after kHoldAfterServerErrorsAlone. Held frames wait
// kHeldSeconds and are then tried again (or at once, UploadQueue::releaseHeld(0)).
// A frame may reach the database twice: the database stores a frame before its own further work,
// so an answer lost after that (a time-out, a broken connection) or a 5xx from that later work
// comes for a stored frame, which is sent again.

#include <chrono>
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
    // The oldest frame waiting after the frame `id` (which a sender holds): to learn whether the
    // server fails that frame alone.
    virtual std::optional<QueuedFrame> waitingAfter(std::int64_t id) = 0;
    virtual bool markSent(std::int64_t id) = 0;
    virtual bool markRejected(std::int64_t id, const std::string& answer) = 0;
    // Set aside with the last answer; waiting again after releaseHeld.
    virtual bool markHeld(std::int64_t id, const std::string& answer) = 0;
    // The frames held at least `heldSeconds` wait again (0: every held frame).
    virtual bool releaseHeld(double heldSeconds) = 0;
    virtual std::string problem() const = 0;
};

class UploadListener {
  public:
    virtual ~UploadListener() = default;
    virtual void sent(const QueuedFrame&) {}
    virtual void rejected(const QueuedFrame&, const std::string& /*answer*/) {}
    virtual void retrying(const QueuedFrame&, const std::string& /*reason*/, double /*seconds*/) {}
    virtual void held(const QueuedFrame&, const std::string& /*answer*/) {}
    // A sender beside a reception that cannot send (the URL redirected, cannot be sent to, the
    // queue failing), told once per reason; frames stay queued.
    virtual void notSending(const std::string& /*why*/) {}
};

enum class UploadRunEnd {
    kQueueEmpty,       // every waiting frame was sent or rejected
    kStopped,          // stop() or the deadline: what is not sent stays queued
    kSettingsMissing,  // station, position or NORAD ID not set: nothing was sent
    kQueueFailed,      // the queue could not be read or marked (UploadQueue::problem())
    kCannotSend,       // the URL cannot be sent to
    kRedirected,       // the server sent us elsewhere (3xx): problem() names the Location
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
    static constexpr int kHoldAfterServerErrors = 5;
    static constexpr int kHoldAfterServerErrorsAlone = 10;
    static constexpr double kHeldSeconds = 86400;
    void setRequestSeconds(double seconds) { requestSeconds_ = seconds; }

  private:
    enum class Settled { kSentOrRejected, kFailed, kFailedAfterWait, kEnd };
    HttpResponse post(const QueuedFrame& frame);
    // A 2xx, 4xx or 3xx answer taken (marked, told); kFailed for an answer to ask again after,
    // kEnd (end_ and problem_ set) when the run ends.
    Settled settle(const QueuedFrame& frame, const HttpResponse& response);
    // After the frame's 5xx: whether it is set aside (a frame after it sent meanwhile, or none
    // waits and it failed kHoldAfterServerErrorsAlone times); kFailedAfterWait when the frame
    // after it was tried (after the back-off) and did not get through; kEnd when the run ends.
    Settled holdIfItsOwnFault(const QueuedFrame& frame, const HttpResponse& response);

    HttpTransport& http_;
    UploadQueue& queue_;
    SatnogsSettings settings_;
    std::string version_;
    UploadListener& listener_;
    StopSignal& stop_;
    Backoff backoff_;
    double requestSeconds_ = kRequestSeconds;
    std::string problem_;
    UploadRunEnd end_ = UploadRunEnd::kStopped;
    // The frame failing with 5xx, and how many times in a row.
    std::int64_t failingId_ = 0;
    int failingCount_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastRelease_;
};

}  // namespace plovantis
