#include "network/UploadSender.h"

#include <algorithm>
#include <chrono>

#include "network/TelemetryForm.h"

namespace plovantis {

namespace {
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
    upload.noradId = settings.noradId.value_or(0);
    upload.source = settings.station;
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

UploadRunEnd UploadSender::sendWaiting() {
    problem_.clear();
    if (!MissingUploadSettings(settings_).empty()) {
        problem_ = MissingUploadSettingsText(MissingUploadSettings(settings_));
        return UploadRunEnd::kSettingsMissing;
    }
    while (!stop_.stopped()) {
        const auto frame = queue_.oldestWaiting();
        if (!frame) {
            problem_ = queue_.problem();
            return problem_.empty() ? UploadRunEnd::kQueueEmpty : UploadRunEnd::kQueueFailed;
        }
        HttpRequest request = UploadRequest(settings_, version_, *frame);
        request.transferTimeoutSeconds = requestSeconds_;
        request.connectTimeoutSeconds = requestSeconds_ / 3;
        if (const auto left = stop_.remaining()) {
            request.transferTimeoutSeconds =
                std::max(0.001, std::min(request.transferTimeoutSeconds, *left));
            request.connectTimeoutSeconds =
                std::min(request.connectTimeoutSeconds, request.transferTimeoutSeconds);
        }
        request.cancel = stop_.flag();
        const HttpResponse response = http_.send(request);
        switch (ClassifyAnswer(response)) {
            case AnswerClass::kDone:
                backoff_.reset();
                if (!queue_.markSent(frame->id)) {
                    problem_ = queue_.problem();
                    return UploadRunEnd::kQueueFailed;
                }
                listener_.sent(*frame);
                break;
            case AnswerClass::kRefused: {
                backoff_.reset();
                const std::string answer = AnswerText(response);
                if (!queue_.markRejected(frame->id, answer)) {
                    problem_ = queue_.problem();
                    return UploadRunEnd::kQueueFailed;
                }
                listener_.rejected(*frame, answer);
                break;
            }
            case AnswerClass::kRetry: {
                const double wait = backoff_.next(RetryAfterSeconds(response, NowSeconds()));
                listener_.retrying(*frame, AnswerText(response), wait);
                if (!stop_.waitFor(wait)) return UploadRunEnd::kStopped;
                break;
            }
            case AnswerClass::kStop:
                if (response.failure == HttpFailure::kCancelled || stop_.stopped()) {
                    return UploadRunEnd::kStopped;
                }
                problem_ = "cannot send to " + request.url + ": " + response.error;
                return UploadRunEnd::kCannotSend;
        }
    }
    return UploadRunEnd::kStopped;
}

}  // namespace plovantis
