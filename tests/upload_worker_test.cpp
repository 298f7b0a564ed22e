// The upload beside a reception: frames queued while it runs are sent as they come, in order,
// and stopping it ends at once whatever it is doing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "network/UploadWorker.h"
#include "support/ChildProcess.h"
#include "support/LocalSatnogsServer.h"

namespace plovantis {
namespace {

using test::LocalSatnogsServer;
using test::ServerFault;

// A queue the test fills while the worker sends from it.
class SharedQueue final : public UploadQueue {
  public:
    // Each frame holds the bytes 0x86, 0xA2 and its id, so the server's "frame" field tells which
    // one arrived; ids must be added as 1, 2, 3 and so on, because markSent finds a frame's flag
    // at index id - 1.
    void add(int id) {
        std::lock_guard lock(mutex_);
        frames_.push_back(QueuedFrame{id, {0x86, 0xA2, static_cast<std::uint8_t>(id)}, 1797070893});
        sent_.push_back(false);
    }
    std::optional<QueuedFrame> oldestWaiting() override { return waitingAfter(0); }
    // Returns the first frame, in order of adding, whose id is above the given one and that is not
    // yet marked; oldestWaiting passes 0, so it finds any waiting frame.
    std::optional<QueuedFrame> waitingAfter(std::int64_t id) override {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            if (frames_[i].id > id && !sent_[i]) return frames_[i];
        }
        return std::nullopt;
    }
    bool markSent(std::int64_t id) override {
        std::lock_guard lock(mutex_);
        sent_[static_cast<std::size_t>(id - 1)] = true;
        return true;
    }
    // A rejected or held frame is simply marked sent, so it is never offered again.
    bool markRejected(std::int64_t id, const std::string&) override { return markSent(id); }
    bool markHeld(std::int64_t id, const std::string&) override { return markSent(id); }
    bool releaseHeld(double) override { return true; }
    std::string problem() const override { return {}; }

  private:
    std::mutex mutex_;
    std::vector<QueuedFrame> frames_;
    std::vector<bool> sent_;
};

// The worker owns its queue; the test keeps a view of it.
UploadWorker::QueueMaker Borrow(SharedQueue& queue) {
    // Forwards every call to the shared queue, so destroying the worker's View leaves the test's
    // queue and its sent marks in place.
    struct View final : UploadQueue {
        explicit View(SharedQueue& q) : q(q) {}
        std::optional<QueuedFrame> oldestWaiting() override { return q.oldestWaiting(); }
        std::optional<QueuedFrame> waitingAfter(std::int64_t id) override {
            return q.waitingAfter(id);
        }
        bool markSent(std::int64_t id) override { return q.markSent(id); }
        bool markRejected(std::int64_t id, const std::string& a) override {
            return q.markRejected(id, a);
        }
        bool markHeld(std::int64_t id, const std::string& a) override { return q.markHeld(id, a); }
        bool releaseHeld(double seconds) override { return q.releaseHeld(seconds); }
        std::string problem() const override { return {}; }
        SharedQueue& q;
    };
    // Captures the queue by reference, so it must outlive the worker; the problem text is never
    // set, and a View is always returned.
    return [&queue](std::string&) { return std::make_unique<View>(queue); };
}

SatnogsSettings Settings(const LocalSatnogsServer& server) {
    SatnogsSettings settings;
    settings.station = "DL1ABC";
    settings.latitude = 1;
    settings.longitude = 2;
    settings.noradId = 99999;
    settings.url = server.url();
    // Short retry bounds keep the retry after an injected fault well inside the tests' waits.
    settings.retryMinSeconds = 0.05;
    settings.retryMaxSeconds = 0.2;
    return settings;
}

// A server fault on the second request (the first is answered normally) makes the worker send a
// frame again; the frames must still reach the server once each and in queue order.
TEST(UploadWorker, SendsFramesAsTheyAreQueuedInOrder) {
    LocalSatnogsServer server;
    server.failNext({ServerFault::kNone, ServerFault::kUnavailable});
    SharedQueue queue;
    UploadListener quiet;
    UploadWorker worker(Borrow(queue), Settings(server), "plovantis-0.1", quiet);
    worker.start();
    for (int id = 1; id <= 5; ++id) {
        queue.add(id);
        worker.framesQueued();
        // Each frame is queued while the worker is already running, then the worker is told.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(test::WaitUntil(10, [&server] { return server.uploads().size() == 5; }));
    std::vector<std::string> frames;
    for (const auto& upload : server.uploads()) frames.push_back(upload.fields.at("frame"));
    // Frame 1 has the bytes 0x86 0xA2 0x01, which the server records as the hex text "86A201".
    EXPECT_EQ(frames, (std::vector<std::string>{"86A201", "86A202", "86A203", "86A204", "86A205"}));
    EXPECT_EQ(worker.problem(), "");
}

TEST(UploadWorker, StopEndsAtOnceDuringABackoffAndLeavesTheFrameQueued) {
    LocalSatnogsServer server;
    server.goDown();
    SharedQueue queue;
    queue.add(1);
    UploadListener quiet;
    SatnogsSettings settings = Settings(server);
    // Long retry bounds leave the worker waiting in a backoff after its first failed request,
    // which the 300 ms pause gives it time to reach.
    settings.retryMinSeconds = 30;
    settings.retryMaxSeconds = 60;
    UploadWorker worker(Borrow(queue), settings, "plovantis-0.1", quiet);
    worker.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Stopping in the middle of the backoff must not mark the frame, so it is still waiting.
    EXPECT_TRUE(queue.oldestWaiting().has_value());
}

TEST(UploadWorker, SaysWhichSettingTheQueueWaitsFor) {
    LocalSatnogsServer server;
    SharedQueue queue;
    queue.add(1);
    UploadListener quiet;
    SatnogsSettings settings = Settings(server);
    // With no latitude, the worker must name the missing setting and never contact the server.
    settings.latitude.reset();
    UploadWorker worker(Borrow(queue), settings, "plovantis-0.1", quiet);
    worker.start();
    ASSERT_TRUE(test::WaitUntil(5, [&worker] { return !worker.problem().empty(); }));
    EXPECT_EQ(worker.problem(), "the upload queue waits for LATITUDE in conf.ini (or --latitude)");
    EXPECT_EQ(server.requestCount(), 0);
}

// Beside a reception, a redirect stops the sender for good, and the reception is told once.
TEST(UploadWorker, ARedirectStopsTheSenderAndSaysSoOnce) {
    LocalSatnogsServer server;
    server.setRedirect(301, "https://db.satnogs.org/api/telemetry/");
    SharedQueue queue;
    queue.add(1);
    struct Told final : UploadListener {
        // Called from the worker's thread, so the recorded texts are guarded by the mutex.
        void notSending(const std::string& why) override {
            std::lock_guard lock(mutex);
            said.push_back(why);
        }
        std::mutex mutex;
        std::vector<std::string> said;
    } told;
    UploadWorker worker(Borrow(queue), Settings(server), "plovantis-0.1", told);
    worker.start();
    // Once the redirect has stopped the sender, more frames are queued to show that no further
    // request is made and no second notice is given.
    ASSERT_TRUE(test::WaitUntil(5, [&worker] { return !worker.problem().empty(); }));
    for (int i = 0; i < 3; ++i) {
        queue.add(i + 2);
        worker.framesQueued();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.requestCount(), 1) << "never asked again";
    EXPECT_TRUE(queue.oldestWaiting().has_value());
    // Lock before reading, as the worker may still be running.
    std::lock_guard lock(told.mutex);
    ASSERT_EQ(told.said.size(), 1u);
    EXPECT_NE(told.said[0].find("HTTP 301"), std::string::npos) << told.said[0];
    EXPECT_NE(told.said[0].find("frames stay queued"), std::string::npos) << told.said[0];
}

// The queue's archive can be out of reach a moment when the upload starts (the receiver's own
// archiving is creating or upgrading it): the worker says why and tries again, and sends what
// is queued once it opens.
TEST(UploadWorker, AQueueThatCannotBeOpenedYetIsTriedAgain) {
    LocalSatnogsServer server;
    SharedQueue queue;
    queue.add(1);
    std::atomic<int> attempts{0};
    UploadListener quiet;
    UploadWorker worker(
        [&](std::string& problem) -> std::unique_ptr<UploadQueue> {
            if (++attempts < 3) {
                problem = "the archive is locked";
                return nullptr;
            }
            return Borrow(queue)(problem);
        },
        Settings(server), "plovantis-0.1", quiet);
    worker.start();
    ASSERT_TRUE(test::WaitUntil(10, [&server] { return server.uploads().size() == 1; }));
    // Exactly three attempts show the maker is not called again once a queue is open.
    EXPECT_EQ(attempts, 3);
    // The earlier reason is cleared once the queue opens.
    EXPECT_EQ(worker.problem(), "");
}

}  // namespace
}  // namespace plovantis
