/*
 * Sends queued frames to the database's telemetry endpoint one at a time, oldest first, and
 * records each outcome in the queue. sendWaiting drives the loop: post() builds and sends the
 * request, and settle() marks the frame sent or rejected or ends the run. After repeated 5xx
 * answers, holdIfItsOwnFault decides whether one frame rather than the server is failing, and sets
 * that frame aside. The back-off, the failing frame's id and count, the end reason and the problem
 * text persist between these calls.
 */
#include "network/UploadSender.h"

#include <algorithm>
#include <chrono>

#include "network/TelemetryForm.h"

namespace plovantis {

namespace {
// Wall-clock seconds, passed to RetryAfterSeconds as the current time.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::string TelemetryEndpoint(const SatnogsSettings& settings) {
    return settings.url + "/api/telemetry/";
}

HttpRequest UploadRequest(const SatnogsSettings& settings, const std::string& version,
                          const QueuedFrame& frame) {
    TelemetryUpload upload;
    // A missing setting becomes 0 here; sendWaiting sends nothing while any is missing, so through
    // it these defaults are not reached.
    upload.noradId = settings.noradId.value_or(0);
    upload.source = settings.station;
    // The frame's time is in whole seconds, so the upload's milliseconds are always .000.
    upload.timeMilliseconds = frame.timeSeconds * 1000;
    upload.frame = frame.frame;
    upload.latitude = settings.latitude.value_or(0);
    upload.longitude = settings.longitude.value_or(0);
    upload.version = version;
    HttpRequest request;
    request.method = "POST";
    request.url = TelemetryEndpoint(settings);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = TelemetryFormBody(upload);
    request.transferTimeoutSeconds = UploadSender::kRequestSeconds;
    // The connect timeout is a third of the transfer timeout; post() sets both again from
    // requestSeconds_.
    request.connectTimeoutSeconds = UploadSender::kRequestSeconds / 3;
    return request;
}

UploadSender::UploadSender(HttpTransport& http, UploadQueue& queue, SatnogsSettings settings,
                           std::string version, UploadListener& listener, StopSignal& stop)
    : http_(http),
      queue_(queue),
      settings_(std::move(settings)),
      version_(std::move(version)),
      listener_(listener),
      stop_(stop),
      backoff_(settings_.retryMinSeconds, settings_.retryMaxSeconds) {}

HttpResponse UploadSender::post(const QueuedFrame& frame) {
    HttpRequest request = UploadRequest(settings_, version_, frame);
    request.transferTimeoutSeconds = requestSeconds_;
    request.connectTimeoutSeconds = requestSeconds_ / 3;
    // With a deadline set, the transfer timeout is cut to the time left but kept at 1 ms or more,
    // and the connect timeout never exceeds it. With requestSeconds_ at 30 and 0.5 s left, both
    // become 0.5 s.
    if (const auto left = stop_.remaining()) {
        request.transferTimeoutSeconds =
            std::max(0.001, std::min(request.transferTimeoutSeconds, *left));
        request.connectTimeoutSeconds =
            std::min(request.connectTimeoutSeconds, request.transferTimeoutSeconds);
    }
    // The stop flag lets stop() abandon a request in flight.
    request.cancel = stop_.flag();
    return http_.send(request);
}

UploadSender::Settled UploadSender::settle(const QueuedFrame& frame, const HttpResponse& response) {
    // A queue write that fails breaks out of the switch to the end below, which reports the
    // queue's problem and ends the run.
    switch (ClassifyAnswer(response)) {
        case AnswerClass::kDone:
            backoff_.reset();
            if (!queue_.markSent(frame.id)) break;
            listener_.sent(frame);
            return Settled::kSentOrRejected;
        case AnswerClass::kRefused: {
            backoff_.reset();
            const std::string answer = AnswerText(response);
            if (!queue_.markRejected(frame.id, answer)) break;
            listener_.rejected(frame, answer);
            return Settled::kSentOrRejected;
        }
        case AnswerClass::kRedirected:
            // Never followed (the next request might carry a token there) and never sent again:
            // every frame would get the same answer.
            problem_ = RedirectText(response);
            end_ = UploadRunEnd::kRedirected;
            return Settled::kEnd;
        // The caller chooses the wait for a retry.
        case AnswerClass::kRetry:
            return Settled::kFailed;
        case AnswerClass::kStop:
            // A cancelled request or a passed deadline ends the run as stopped, not as a failure
            // to send.
            if (response.failure == HttpFailure::kCancelled || stop_.stopped()) {
                end_ = UploadRunEnd::kStopped;
            } else {
                problem_ = "cannot send to " + TelemetryEndpoint(settings_) + ": " + response.error;
                end_ = UploadRunEnd::kCannotSend;
            }
            return Settled::kEnd;
    }
    problem_ = queue_.problem();
    end_ = UploadRunEnd::kQueueFailed;
    return Settled::kEnd;
}

UploadSender::Settled UploadSender::holdIfItsOwnFault(const QueuedFrame& frame,
                                                      const HttpResponse& response) {
    // Counts consecutive failures of the same frame; another frame starts again at 1. If frame 7
    // fails three times, the count is 3, and a following failure of frame 8 makes it 1.
    failingCount_ = failingId_ == frame.id ? failingCount_ + 1 : 1;
    failingId_ = frame.id;
    // Below kHoldAfterServerErrors the caller just backs off and sends the frame again.
    if (failingCount_ < kHoldAfterServerErrors) return Settled::kFailed;
    const std::string answer = AnswerText(response);
    const auto hold = [&]() {
        failingId_ = 0;
        failingCount_ = 0;
        if (!queue_.markHeld(frame.id, answer)) {
            problem_ = queue_.problem();
            end_ = UploadRunEnd::kQueueFailed;
            return Settled::kEnd;
        }
        listener_.held(frame, answer);
        return Settled::kSentOrRejected;
    };
    const std::optional<QueuedFrame> next = queue_.waitingAfter(frame.id);
    // waitingAfter also gives nothing on a queue error, which is told apart by the queue's
    // problem. With no other frame to compare against, the frame is held only after
    // kHoldAfterServerErrorsAlone failures.
    if (!next) {
        if (!queue_.problem().empty()) {
            problem_ = queue_.problem();
            end_ = UploadRunEnd::kQueueFailed;
            return Settled::kEnd;
        }
        return failingCount_ >= kHoldAfterServerErrorsAlone ? hold() : Settled::kFailed;
    }
    // The next frame tells whether the server fails every frame or this one: it goes after the
    // back-off that this frame's failure earned.
    const double wait = backoff_.next();
    listener_.retrying(frame, answer, wait);
    if (!stop_.waitFor(wait)) {
        end_ = UploadRunEnd::kStopped;
        return Settled::kEnd;
    }
    const HttpResponse probe = post(*next);
    const Settled settled = settle(*next, probe);
    // The probe is settled like any frame, so a stored or rejected probe leaves the queue. Only a
    // stored probe shows the server works and holds the failing frame.
    if (settled == Settled::kEnd) return settled;
    // Stored: the server works, and fails this frame alone.
    if (ClassifyAnswer(probe) == AnswerClass::kDone) return hold();
    // The caller then sends the first frame again at once, since the wait has already been spent.
    return Settled::kFailedAfterWait;
}

UploadRunEnd UploadSender::sendWaiting() {
    problem_.clear();
    // Nothing is sent while a required setting is missing.
    if (!MissingUploadSettings(settings_).empty()) {
        problem_ = MissingUploadSettingsText(MissingUploadSettings(settings_));
        return UploadRunEnd::kSettingsMissing;
    }
    // Held frames whose wait is over go back in the queue; looked at once an hour at most, since
    // a live sender runs this after every frame.
    const auto now = std::chrono::steady_clock::now();
    // The first call always releases, since lastRelease_ starts empty; lastRelease_ advances only
    // on success, so a failed release is tried again on the next call.
    if (!lastRelease_ || now - *lastRelease_ > std::chrono::hours(1)) {
        if (!queue_.releaseHeld(kHeldSeconds)) {
            problem_ = queue_.problem();
            return UploadRunEnd::kQueueFailed;
        }
        lastRelease_ = now;
    }
    while (!stop_.stopped()) {
        const auto frame = queue_.oldestWaiting();
        if (!frame) {
            problem_ = queue_.problem();
            return problem_.empty() ? UploadRunEnd::kQueueEmpty : UploadRunEnd::kQueueFailed;
        }
        const HttpResponse response = post(*frame);
        Settled settled = settle(*frame, response);
        if (settled == Settled::kEnd) return end_;
        if (settled == Settled::kSentOrRejected) {
            // A frame that got through clears its own failure count.
            if (failingId_ == frame->id) failingCount_ = 0;
            continue;
        }
        const bool serverError =
            response.answered() && response.status >= 500 && response.status < 600;
        if (!serverError) {
            // No answer, or a 429: the server's state, not the frame's.
            failingCount_ = 0;
        } else {
            settled = holdIfItsOwnFault(*frame, response);
            if (settled == Settled::kEnd) return end_;
            if (settled == Settled::kSentOrRejected) continue;
            // The next frame went after the wait and did not get through: this one goes again.
            if (settled == Settled::kFailedAfterWait) continue;
        }
        // Each failing round asks the back-off for its next wait, passing along the response's
        // Retry-After if any; settle resets the back-off when an answer is stored or refused.
        const double wait = backoff_.next(RetryAfterSeconds(response, NowSeconds()));
        listener_.retrying(*frame, AnswerText(response), wait);
        if (!stop_.waitFor(wait)) return UploadRunEnd::kStopped;
    }
    // The loop ends here only once stop_ reports stopped.
    return UploadRunEnd::kStopped;
}

}  // namespace plovantis
