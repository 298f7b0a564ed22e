#pragma once
// The window's archive: a thread of its own beside the load, so that archiving never slows a
// load or a reception and never stops one.
// In:  the frames of every load and reception, as a tap: each is copied into a queue (about a
//      hundred bytes) and the caller goes on at once.
// Out: the frames archived by ArchiveImport in the worker thread, in the order queued; live
//      sources with a transaction per frame. How many are still queued (the status line's
//      "Archiving: N frames"), and once per failure the reason (for one message after a load).
// The archive is opened in the worker on first use; the queue is kept while the archive can't
// be written, then dropped. A live source's frames that can't be written wait in the import
// (ArchiveImport) and are tried again about once a second; each failure and recovery goes to the
// notice hook at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/ArchiveImport.h"
#include "input/FrameTap.h"

namespace plovantis {

class ArchiveWorker final : public FrameTap {
  public:
    ArchiveWorker(std::string path, ImportSettings settings);
    // Archives what is queued, then ends the thread.
    ~ArchiveWorker() override;
    ArchiveWorker(const ArchiveWorker&) = delete;
    ArchiveWorker& operator=(const ArchiveWorker&) = delete;

    const std::string& path() const { return path_; }
    // The sources that follow are live links: each frame is committed at once.
    void setLive(bool live);
    // Called on the worker's thread after a live frame was committed into the upload queue
    // (the sender is woken by it). Set before the first frame.
    void setQueuedHook(std::function<void()> hook) { queuedHook_ = std::move(hook); }
    // Called on the worker's thread with the reception time of each frame handed to the archive
    // (committed at once when live, else with its bounded transaction): the InfluxDB writer
    // looks there. Set before the first frame.
    void setArchivedHook(std::function<void(std::int64_t time)> hook) {
        archivedHook_ = std::move(hook);
    }
    // Called on the worker's thread with each failure and recovery of a live source's archive
    // writes (the window's status line). Set before the first frame.
    void setNoticeHook(std::function<void(const std::string&)> hook) {
        noticeHook_ = std::move(hook);
    }

    void beginSource(std::string_view source) override;
    void heard(const HeardFrame& frame) override;
    void endSource(bool readWhole) override;
    void rereading(bool on) override;
    void capturing(std::string_view capturePath) override;

    // Frames queued and not archived yet.
    std::int64_t pending() const;
    // Nothing queued and nothing in hand.
    bool idle() const;
    // Blocks until the queue is empty (tests; the window asks pending() instead).
    void waitUntilIdle();
    // The reason of the latest failure, once; none when nothing failed since the last call.
    std::optional<std::string> takeFailure();

  private:
    struct Event {
        enum class Kind : std::uint8_t {
            Begin,
            Frame,
            End,
            Live,
            Rereading,
            Capturing
        } kind = Kind::Frame;
        bool flag = false;  // End: read whole; Live, Rereading: on
        std::optional<std::int64_t> time;
        std::uint64_t length = 0;
        std::vector<std::uint8_t> bytes;
        std::string text;  // Begin: the source; Frame: the station; Capturing: the capture
    };

    void push(Event event);
    void run();
    void handle(Event& event);
    void close(const std::string& reason);

    std::string path_;
    ImportSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Event> queue_;
    std::int64_t pendingFrames_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    std::optional<std::string> failure_;

    // The worker's own.
    std::unique_ptr<Archive> archive_;
    std::unique_ptr<ArchiveImport> import_;
    bool live_ = false;
    bool rereading_ = false;
    std::string source_;
    std::function<void()> queuedHook_;
    std::function<void(std::int64_t)> archivedHook_;
    std::function<void(const std::string&)> noticeHook_;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace plovantis
