/*
 * Archives frames on a thread of its own. Each public tap call wraps its arguments in an Event,
 * and push appends it to queue_ under mutex_ and wakes the worker. run takes the whole queue as
 * one batch and passes each event to handle outside the lock. handle opens the archive and an
 * ArchiveImport on the first Begin and feeds frames to it. After a batch the import is finished
 * unless a live source is open. Any import error closes import and archive and leaves one failure
 * message for takeFailure. Destruction sets stop_, and run archives what is still queued before
 * the thread ends.
 */
#include "archive/ArchiveWorker.h"

#include <utility>

namespace plovantis {

// thread_ is declared last in the class, so it starts only after every other member is built;
// run() may touch them at once.
ArchiveWorker::ArchiveWorker(std::string path, ImportSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)), thread_([this] { run(); }) {}

ArchiveWorker::~ArchiveWorker() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock so run cannot check its wait predicate and fall asleep between this
        // write and the notify.
        stop_ = true;
    }
    wake_.notify_one();
    // The join returns only after run has handled the remaining queue and finished the import,
    // before any member is destroyed.
    thread_.join();
}

void ArchiveWorker::setLive(bool live) {
    Event event;
    event.kind = Event::Kind::Live;
    event.flag = live;
    push(std::move(event));
}

void ArchiveWorker::beginSource(std::string_view source) {
    Event event;
    event.kind = Event::Kind::Begin;
    event.text = source;
    push(std::move(event));
}

void ArchiveWorker::heard(const HeardFrame& frame) {
    Event event;
    event.kind = Event::Kind::Frame;
    event.time = frame.time;
    event.length = frame.length;
    event.bytes.assign(frame.kept.begin(), frame.kept.end());
    event.text = frame.station;
    push(std::move(event));
}

void ArchiveWorker::endSource(bool readWhole) {
    Event event;
    event.kind = Event::Kind::End;
    event.flag = readWhole;
    push(std::move(event));
}

void ArchiveWorker::push(Event event) {
    {
        const std::lock_guard lock(mutex_);
        // Only Frame events are counted, so pending() reports frames, not the Begin, End or
        // setting events around them.
        if (event.kind == Event::Kind::Frame) ++pendingFrames_;
        queue_.push_back(std::move(event));
    }
    wake_.notify_one();
}

std::int64_t ArchiveWorker::pending() const {
    const std::lock_guard lock(mutex_);
    return pendingFrames_;
}

bool ArchiveWorker::idle() const {
    const std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

void ArchiveWorker::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::optional<std::string> ArchiveWorker::takeFailure() {
    const std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
}

void ArchiveWorker::run() {
    std::deque<Event> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Each round starts not busy; with the queue empty, this is when waitUntilIdle's
            // waiters are released.
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
            // Frames that wait for the archive are tried again about once a second.
            if (import_ && import_->behind() && !stop_) {
                // The wait is bounded only while the import holds unwritten live frames. On a
                // timeout with nothing queued, tick retries them outside the lock, with busy_ true
                // so idle() stays false meanwhile. The hook fires when the queued count moved,
                // meaning retried frames reached the upload queue.
                wake_.wait_for(lock, kLiveRetryInterval,
                               [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty() && !stop_) {
                    busy_ = true;
                    lock.unlock();
                    const std::int64_t queued = import_->totalCounts().queued;
                    import_->tick();
                    if (import_->totalCounts().queued != queued && queuedHook_) queuedHook_();
                    continue;
                }
            } else {
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            }
            // Both waits return only on stop_ or a non-empty queue, and the retry branch loops
            // back when it is empty, so an empty queue here means stop_ was set.
            if (queue_.empty()) break;  // stopped, with everything archived
            // Swapping takes every queued event at once and leaves queue_ empty, since batch was
            // cleared last round. Producers wait only for the swap, never for the writes.
            batch.swap(queue_);
            busy_ = true;
        }
        std::int64_t frames = 0;
        for (Event& event : batch) {
            handle(event);
            if (event.kind == Event::Kind::Frame) ++frames;
        }
        batch.clear();
        // A batch ends with a commit unless a source is still open: the queue may stay empty
        // for a long time (between loads, between frames of a pass).
        if (import_ && !live_) import_->finish();
        if (import_ && !import_->ok()) close(import_->error());
        const std::lock_guard lock(mutex_);
        // Frames are uncounted only after they are handled, so pending() includes the batch in
        // hand. For example, three frames taken stay 3 until all are written, then 0.
        pendingFrames_ -= frames;
    }
    // Commits whatever a live source left open when the worker stops.
    if (import_) import_->finish();
}

void ArchiveWorker::close(const std::string& reason) {
    import_.reset();
    archive_.reset();
    // failed_ makes the source's remaining Frame and End events be skipped until the next Begin
    // clears it. Only failure_ needs the lock, since import_, archive_ and failed_ belong to the
    // worker thread.
    failed_ = true;
    const std::lock_guard lock(mutex_);
    failure_ = "The archive " + path_ + " " + reason;
}

void ArchiveWorker::capturing(std::string_view capturePath) {
    Event event;
    event.kind = Event::Kind::Capturing;
    event.text = capturePath;
    push(std::move(event));
}

void ArchiveWorker::rereading(bool on) {
    Event event;
    event.kind = Event::Kind::Rereading;
    event.flag = on;
    push(std::move(event));
}

void ArchiveWorker::handle(Event& event) {
    switch (event.kind) {
        case Event::Kind::Rereading:
            rereading_ = event.flag;
            if (import_) import_->rereading(rereading_);
            // What was read again is committed now: the upload may send it.
            if (!rereading_ && queuedHook_) queuedHook_();
            return;
        case Event::Kind::Capturing:
            if (import_) import_->capturing(event.text);
            return;
        case Event::Kind::Live:
            live_ = event.flag;
            // A reception that ends with frames not archived says so.
            if (import_ && !import_->finish()) close(import_->error());
            import_.reset();  // the next source starts an import of the right kind
            return;
        case Event::Kind::Begin:
            source_ = event.text;
            failed_ = false;  // each load tries again: the disk may have room by now
            if (!archive_) {
                std::string reason;
                archive_ = Archive::Open(path_, reason);
                if (!archive_) {
                    failed_ = true;
                    const std::lock_guard lock(mutex_);
                    // Open's reason names the archive already.
                    failure_ = reason.starts_with("the archive ")
                                   ? "The archive " + reason.substr(12)
                                   : "The archive " + path_ + ": " + reason;
                    return;
                }
            }
            if (!import_) {
                ImportSettings settings = settings_;
                settings.transactionPerFrame = live_;
                if (live_ && noticeHook_) settings.notice = noticeHook_;
                // Only what our own reception hears live is uploaded, never a load's files.
                settings.queueUpload = live_ && settings_.queueUpload;
                import_ = std::make_unique<ArchiveImport>(*archive_, settings);
                // A Rereading event may have arrived while no import existed, so the new import is
                // given the current state.
                import_->rereading(rereading_);
            }
            import_->beginSource(source_);
            return;
        case Event::Kind::Frame:
            // Frames after a failure, or without a Begin that opened an import, are dropped.
            if (failed_ || !import_) return;
            {
                // Comparing the queued count before and after tells whether this frame went into
                // the upload queue.
                const std::int64_t queued = import_->totalCounts().queued;
                import_->heard({event.bytes, event.length, event.time, event.text});
                if (!import_->ok()) {
                    close(import_->error());
                } else if (import_->totalCounts().queued != queued && queuedHook_) {
                    queuedHook_();  // committed already: a live source has a transaction per frame
                }
                // The hook is called only for frames that carry a time and were handed over
                // without error.
                if (archivedHook_ && event.time && import_->ok()) archivedHook_(*event.time);
                return;
            }
        case Event::Kind::End:
            if (failed_ || !import_) return;
            import_->endSource(event.flag);
            if (!import_->ok()) close(import_->error());
            return;
    }
}

}  // namespace plovantis
