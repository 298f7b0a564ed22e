#include "network/UploadWorker.h"

namespace plovantis {

UploadWorker::UploadWorker(QueueMaker makeQueue, SatnogsSettings settings, std::string version,
                           UploadListener& listener)
    : makeQueue_(std::move(makeQueue)),
      settings_(std::move(settings)),
      version_(std::move(version)),
      listener_(listener) {}

UploadWorker::~UploadWorker() {
    stop();
}

void UploadWorker::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void UploadWorker::stop() {
    signal_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string UploadWorker::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void UploadWorker::setProblem(const std::string& problem) {
    std::lock_guard lock(mutex_);
    problem_ = problem;
}

void UploadWorker::run() {
    std::unique_ptr<UploadQueue> queue;
    for (;;) {
        std::string problem;
        queue = makeQueue_(problem);
        if (queue) break;
        // The archive may be in the making a moment longer (created, upgraded or locked by the
        // receiver's own archiving): asked again, so a reception is never left without upload.
        setProblem(problem);
        if (!signal_.waitFor(settings_.retryMaxSeconds)) return;
    }
    setProblem({});
    const auto http = MakeSystemHttpTransport();
    UploadSender sender(*http, *queue, settings_, version_, listener_, signal_);
    std::string told;  // the last reason not to send that the listener was told
    while (!signal_.stopped()) {
        switch (sender.sendWaiting()) {
            case UploadRunEnd::kStopped:
                return;
            case UploadRunEnd::kQueueEmpty:
                setProblem({});
                signal_.waitForWake(kIdleSeconds);
                break;
            case UploadRunEnd::kSettingsMissing:
                // Frames are still queued; the settings do not change while this runs.
                setProblem(sender.problem());
                signal_.waitForWake(3600);
                break;
            case UploadRunEnd::kRedirected:
                // Every frame would be sent to the same wrong address: the sender stops, the
                // frames stay queued until the URL is fixed and the program started again.
                setProblem(sender.problem());
                listener_.notSending(sender.problem() + "; the upload stops, frames stay queued");
                return;
            case UploadRunEnd::kQueueFailed:
            case UploadRunEnd::kCannotSend:
                if (sender.problem() != told) {
                    told = sender.problem();
                    listener_.notSending(told + "; tried again in a while, frames stay queued");
                }
                setProblem(sender.problem());
                signal_.waitFor(settings_.retryMaxSeconds);
                break;
        }
    }
}

}  // namespace plovantis
