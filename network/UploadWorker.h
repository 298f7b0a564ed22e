#pragma once
// The upload beside a reception: a thread of its own that sends the queue whenever frames wait,
// so that uploading never blocks or slows the reception. The receiver calls framesQueued() after
// each frame it queued; stop() ends the thread at once (a request in flight is abandoned, a wait
// cut short), and what is not sent stays queued.
// In:  the UploadSender's parts (made on the worker's thread by makeQueue, since a database
//      connection belongs to the thread that uses it).
// Out: the UploadListener's calls, from the worker's thread; a state text for a status line.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "network/UploadSender.h"

namespace plovantis {

class UploadWorker {
  public:
    using QueueMaker = std::function<std::unique_ptr<UploadQueue>(std::string& problem)>;

    UploadWorker(QueueMaker makeQueue, SatnogsSettings settings, std::string version,
                 UploadListener& listener);
    ~UploadWorker();  // stops and joins
    UploadWorker(const UploadWorker&) = delete;
    UploadWorker& operator=(const UploadWorker&) = delete;

    void start();
    void framesQueued() { signal_.wake(); }
    void stop();

    // Why the worker is not sending (missing settings, the queue or the URL failing); empty
    // while it sends or waits for frames.
    std::string problem() const;

    // How long an idle worker waits before it looks at the queue again on its own (another
    // program may have queued frames).
    static constexpr double kIdleSeconds = 5;

  private:
    void run();
    void setProblem(const std::string& problem);

    QueueMaker makeQueue_;
    SatnogsSettings settings_;
    std::string version_;
    UploadListener& listener_;
    StopSignal signal_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string problem_;
};

}  // namespace plovantis
