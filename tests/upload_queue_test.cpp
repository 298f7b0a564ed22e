// The upload queue in the archive: added by its schema step to an older archive, filled in the
// transaction that archives each frame (only our own frames with a time, each frame once ever),
// and sent from a real SQLite file, the marks surviving a new connection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <set>
#include <thread>

#include "archive/ArchiveImport.h"
#include "archive/UploadQueue.h"
#include "network/UploadSender.h"
#include "platform/FileCalls.h"
#include "support/ArchiveFixtures.h"
#include "support/Frames.h"
#include "support/LocalSatnogsServer.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00

// The queue's rows: (reception time, frame number) in the order queued.
std::vector<std::pair<std::int64_t, std::uint32_t>> Queued(Archive& archive) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> rows;
    Statement s(archive.db(), "SELECT time, bytes FROM upload_queue ORDER BY id");
    while (s.ok() && s.step() == SQLITE_ROW) {
        const auto bytes = s.blob(1);
        std::uint32_t number = 0;
        for (int k = 0; k < 4; ++k) number |= std::uint32_t{bytes[60 + k]} << (8 * k);
        rows.emplace_back(s.integer(0), number);
    }
    return rows;
}

struct Heard {
    std::uint32_t number;
    std::optional<std::int64_t> time;
    std::string station;  // empty: ours
};

// One source through an import, as a reader feeds it.
ImportCounts Feed(Archive& archive, const std::vector<Heard>& frames, bool queue,
                  bool perFrame = false, const std::string& source = "source") {
    ImportSettings settings;
    settings.queueUpload = queue;
    settings.transactionPerFrame = perFrame;
    ArchiveImport import(archive, settings);
    import.beginSource(source);
    for (const Heard& h : frames) {
        const Bytes b = NumberedBeacon(h.number);
        import.heard({b, b.size(), h.time, h.station});
    }
    import.endSource(true);
    EXPECT_TRUE(import.finish()) << import.error();
    return import.totalCounts();
}

TEST(UploadQueueSchema, OlderArchiveIsUpgradedAndANewOneStartsWithTheQueue) {
    TempDir dir;
    const std::string old = dir.file("old.sqlite");
    {
        // An archive as the first schema wrote it, with a frame in it.
        const std::vector<SchemaUpgrade> none;
        ArchiveOptions first;
        first.schemaVersion = 1;
        first.upgrades = &none;
        std::unique_ptr<Archive> archive = OpenOrFail(old, first);
        // A frame as that schema's import stored it.
        Statement insert(archive->db(),
                         "INSERT INTO frames(id, station, source, bytes) VALUES(?1, 1, 1, ?2)");
        const Bytes kept = Kept(NumberedBeacon(1));
        insert.bind(1, FrameIdOf(kT1, 0)).bind(2, std::span<const std::uint8_t>(kept));
        ASSERT_EQ(insert.step(), SQLITE_DONE);
        EXPECT_EQ(Count(*archive, "SELECT count(*) FROM sqlite_schema WHERE name = 'upload_queue'"),
                  0);
    }
    for (const std::string& path : {old, dir.file("new.sqlite")}) {
        SCOPED_TRACE(path);
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(Count(*archive, "PRAGMA user_version"), kArchiveSchemaVersion);
        EXPECT_EQ(Count(*archive, "SELECT count(*) FROM upload_queue"), 0);
        Feed(*archive, {{2, kT1 + 1, ""}}, true);
        EXPECT_EQ(Queued(*archive),
                  (std::vector<std::pair<std::int64_t, std::uint32_t>>{{kT1 + 1, 2}}));
    }
    std::unique_ptr<Archive> upgraded = OpenOrFail(old);
    EXPECT_EQ(upgraded->frameCount(), 2);  // the old frame kept
}

// What goes into the queue, source after source into one archive.
TEST(UploadQueueFill, OnlyOurOwnFramesWithATimeEachOnceEver) {
    TempDir dir;
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    struct Step {
        const char* what;
        std::vector<Heard> frames;
        bool queue;
        std::int64_t queued;  // new in this step
    };
    const std::vector<Step> steps = {
        {"upload off: archived, not queued", {{1, kT1, ""}, {2, kT1 + 1, ""}}, false, 0},
        {"archived before, queued now; ours and with a time only",
         {{1, kT1, ""}, {3, std::nullopt, ""}, {4, kT1 + 2, "OTHER"}, {5, kT1 + 3, ""}},
         true,
         2},
        {"the same again: never queued twice",
         {{1, kT1, ""}, {5, kT1 + 3, ""}, {5, kT1 + 3, ""}},
         true,
         0},
        // Heard again later (another pass repeating a stored beacon): still the same frame.
        {"the same bytes at another time", {{1, kT1 + 500, ""}}, true, 0},
        {"a new frame in a live reception", {{6, kT1 + 4, ""}}, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(Feed(*archive, step.frames, step.queue, true).queued, step.queued);
    }
    EXPECT_EQ(Queued(*archive), (std::vector<std::pair<std::int64_t, std::uint32_t>>{
                                    {kT1, 1}, {kT1 + 3, 5}, {kT1 + 4, 6}}));
    // The archive itself is as without the queue: every frame once.
    EXPECT_EQ(archive->frameCount(), 6);
}

// A frame is archived and queued together or not at all: a queue that cannot be written rolls
// the frame back too, and what was committed before stays whole.
TEST(UploadQueueFill, FrameAndQueueRowShareTheirTransaction) {
    TempDir dir;
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    std::string reason;
    ASSERT_TRUE(
        archive->exec(("CREATE TRIGGER refuse BEFORE INSERT ON upload_queue "
                       "WHEN NEW.time = " +
                       std::to_string(kT1 + 2) + " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                          .c_str(),
                      reason))
        << reason;
    ImportSettings settings;
    settings.queueUpload = true;
    settings.transactionPerFrame = true;
    ArchiveImport import(*archive, settings);
    import.beginSource("kiss-tcp 127.0.0.1:8001");
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Bytes b = NumberedBeacon(i);
        import.heard({b, b.size(), kT1 + i, ""});
    }
    EXPECT_FALSE(import.finish());
    EXPECT_NE(import.error().find("refused"), std::string::npos) << import.error();
    EXPECT_EQ(archive->frameCount(), 2);
    EXPECT_EQ(Queued(*archive),
              (std::vector<std::pair<std::int64_t, std::uint32_t>>{{kT1, 0}, {kT1 + 1, 1}}));
}

SatnogsSettings TestSettings(const LocalSatnogsServer& server) {
    SatnogsSettings settings;
    settings.station = "DL1ABC";
    settings.latitude = 49.73145;
    settings.longitude = 8.95564;
    settings.noradId = 99999;
    settings.url = server.url();
    settings.retryMinSeconds = 0.05;
    settings.retryMaxSeconds = 0.2;
    return settings;
}

// A capture recorded with a wrong clock, queued, then forgotten: what waited leaves the queue
// (and may be queued again with the right time), what another of our sources still holds keeps
// its row at that reception's time, and what was sent stays sent.
TEST(UploadQueueForget, ForgottenFramesLeaveTheWaitingQueue) {
    TempDir dir;
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    constexpr std::int64_t kWrong = 3999999990;  // 2096
    Feed(*archive,
         {{1, kWrong, ""}, {2, kWrong + 10, ""}, {3, kWrong + 20, ""}, {4, kWrong + 30, ""}}, true,
         false, "wrong clock");
    // Frame 4 was also heard by another station: no reception of ours is left for it.
    Feed(*archive, {{4, kT1 + 40, "OTHER"}}, false, false, "their export");
    // Frame 2 was also recorded by a second receiver of ours, with the right time.
    EXPECT_EQ(Feed(*archive, {{2, kT1 + 10, ""}}, true, false, "second receiver").queued, 0);
    ArchiveUploadQueue queue(*archive);
    const std::optional<QueuedFrame> first = queue.oldestWaiting();
    ASSERT_TRUE(first);
    ASSERT_TRUE(queue.markSent(first->id));  // frame 1 went before the clock was noticed

    std::string reason;
    const std::optional<ForgetCounts> counts = archive->forget("wrong clock", reason);
    ASSERT_TRUE(counts) << reason;
    EXPECT_TRUE(counts->found);
    const std::vector<std::pair<std::int64_t, std::uint32_t>> left = {{kWrong, 1}, {kT1 + 10, 2}};
    EXPECT_EQ(Queued(*archive), left);
    EXPECT_EQ(queue.counts()->waiting, 1);
    EXPECT_EQ(queue.counts()->sent, 1);

    // The same frames with the right times: those no longer queued are queued again, the one
    // sent is not sent twice.
    EXPECT_EQ(Feed(*archive, {{1, kT1, ""}, {3, kT1 + 20, ""}, {4, kT1 + 30, ""}}, true, false,
                   "right clock")
                  .queued,
              2);
    const std::vector<std::pair<std::int64_t, std::uint32_t>> requeued = {
        {kWrong, 1}, {kT1 + 10, 2}, {kT1 + 20, 3}, {kT1 + 30, 4}};
    EXPECT_EQ(Queued(*archive), requeued);
}

// The queue sent from the file: in order, a rejection kept with the server's answer, and the
// marks read back by another connection (a restart) so that nothing goes again.
TEST(ArchiveUploadQueue, SentAndRejectedAreKeptAcrossConnections) {
    TempDir dir;
    const std::string path = dir.file("a.sqlite");
    {
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        Feed(*archive, {{1, kT1, ""}, {2, kT1 + 1, ""}, {3, kT1 + 2, ""}}, true, true);
    }
    LocalSatnogsServer server;
    server.failNext({ServerFault::kNone, ServerFault::kBadRequest, ServerFault::kUnavailable});
    UploadListener listener;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    {
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        ArchiveUploadQueue queue(*archive);
        UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
        EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty) << sender.problem();
    }
    ASSERT_EQ(server.uploads().size(), 2u);
    EXPECT_EQ(server.uploads()[0].fields.at("timestamp"), "2026-12-12T20:00:00.000Z");
    EXPECT_EQ(server.uploads()[1].fields.at("timestamp"), "2026-12-12T20:00:02.000Z");

    std::unique_ptr<Archive> archive = OpenOrFail(path);
    ArchiveUploadQueue queue(*archive);
    const std::optional<UploadQueueCounts> counts = queue.counts();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->waiting, 0);
    EXPECT_EQ(counts->sent, 2);
    EXPECT_EQ(counts->rejected, 1);
    const auto rejected = queue.rejected(10);
    ASSERT_TRUE(rejected && rejected->size() == 1);
    EXPECT_EQ((*rejected)[0].frame.timeSeconds, kT1 + 1);
    EXPECT_EQ((*rejected)[0].answer, R"(HTTP 400: {"frame":["Not a valid frame."]})");
    EXPECT_EQ((*rejected)[0].frame.frame, Kept(NumberedBeacon(2)));
    const auto sent = queue.sent(10);
    ASSERT_TRUE(sent && sent->size() == 2);
    EXPECT_EQ((*sent)[0].timeSeconds, kT1 + 2) << "newest first";
    EXPECT_FALSE(queue.oldestWaiting());
    // Sending again finds nothing to send.
    UploadSender again(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
    EXPECT_EQ(again.sendWaiting(), UploadRunEnd::kQueueEmpty);
    EXPECT_EQ(server.uploads().size(), 2u);
}

// A held frame is kept with its answer across connections, waits a day (its hold time is read
// back, not taken from the clock of the run that held it), and waits again when released.
TEST(ArchiveUploadQueue, HeldFramesWaitADayOrUntilReleased) {
    TempDir dir;
    const std::string path = dir.file("a.sqlite");
    {
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        Feed(*archive, {{1, kT1, ""}, {2, kT1 + 1, ""}, {3, kT1 + 2, ""}}, true, true);
        ArchiveUploadQueue queue(*archive);
        const auto first = queue.oldestWaiting();
        ASSERT_TRUE(first);
        // The next waiting frame after it is claimed too (a second claim of the same sender).
        const auto next = queue.waitingAfter(first->id);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->timeSeconds, kT1 + 1);
        EXPECT_TRUE(queue.markHeld(first->id, "HTTP 500: boom"));
    }
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    ArchiveUploadQueue queue(*archive);
    const auto counts = queue.counts();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->held, 1);
    EXPECT_EQ(counts->waiting, 2);
    const auto held = queue.held(10);
    ASSERT_TRUE(held && held->size() == 1);
    EXPECT_EQ((*held)[0].answer, "HTTP 500: boom");
    EXPECT_EQ((*held)[0].frame.timeSeconds, kT1);
    EXPECT_EQ(queue.oldestWaiting()->timeSeconds, kT1 + 1) << "a held frame does not wait";

    EXPECT_TRUE(queue.releaseHeld(UploadSender::kHeldSeconds));
    EXPECT_EQ(queue.counts()->held, 1) << "held a moment ago: not yet a day";
    // A day later, as another run would find it.
    std::string reason;
    ASSERT_TRUE(archive->exec(
        "UPDATE upload_queue SET claim_time = claim_time - 86400 WHERE state = 3", reason));
    EXPECT_TRUE(queue.releaseHeld(UploadSender::kHeldSeconds));
    EXPECT_EQ(queue.counts()->held, 0);
    EXPECT_EQ(queue.oldestWaiting()->timeSeconds, kT1) << "first again, in the queue's order";
}

// Two senders on one archive, each with its own connection, at the same time: every frame goes
// once, and the queue ends with each frame marked sent once.
TEST(ArchiveUploadQueue, TwoSendersAtOnceSendEachFrameOnce) {
    TempDir dir;
    const std::string path = dir.file("a.sqlite");
    {
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        std::vector<Heard> frames;
        for (std::uint32_t i = 0; i < 20; ++i) frames.push_back({i, kT1 + i, ""});
        Feed(*archive, frames, true);
    }
    LocalSatnogsServer server;
    server.setSlowSeconds(0.02);  // both senders have a request in flight most of the time
    const auto send = [&] {
        const auto http = MakeSystemHttpTransport();  // one per sender, as each has its own
        UploadListener listener;
        StopSignal stop;
        std::unique_ptr<Archive> archive = OpenOrFail(path);
        ArchiveUploadQueue queue(*archive);
        UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
        EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty) << sender.problem();
    };
    std::thread other(send);
    send();
    other.join();
    std::multiset<std::string> times;
    for (const StoredUpload& upload : server.uploads()) times.insert(upload.fields.at("timestamp"));
    EXPECT_EQ(times.size(), 20u);
    EXPECT_EQ(std::set<std::string>(times.begin(), times.end()).size(), 20u);
    std::unique_ptr<Archive> archive = OpenOrFail(path);
    ArchiveUploadQueue queue(*archive);
    EXPECT_EQ(queue.counts()->sent, 20);
}

// A claim stands while its sender lives and is recent; a dead sender's claim, or one older than
// a request can take, is taken over; a sender that ends gives its claim up.
TEST(ArchiveUploadQueue, ClaimsOfDeadOrStuckSendersAreTakenOver) {
    TempDir dir;
    std::unique_ptr<Archive> archive = OpenOrFail(dir.file("a.sqlite"));
    Feed(*archive, {{1, kT1, ""}, {2, kT1 + 1, ""}, {3, kT1 + 2, ""}}, true);
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t living = CurrentProcessId();
    const std::int64_t gone = 0x7FFFFFF0;
    struct Case {
        const char* name;
        std::int64_t pid;
        std::int64_t since;
        bool takenOver;
    };
    const Case cases[] = {
        {"another sender, sending now", living, now - 1, false},
        {"a sender whose process is gone", gone, now - 1, true},
        {"a sender stuck longer than a request", living, now - kClaimSeconds - 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        ASSERT_TRUE(
            archive->exec("UPDATE upload_queue SET claim_pid = NULL, claim_token = NULL, "
                          "claim_time = NULL",
                          reason));
        Statement claim(archive->db(),
                        "UPDATE upload_queue SET claim_pid = ?1, claim_token = 1, claim_time = ?2 "
                        "WHERE id = (SELECT min(id) FROM upload_queue)");
        ASSERT_EQ(claim.bind(1, c.pid).bind(2, c.since).step(), SQLITE_DONE);
        ArchiveUploadQueue queue(*archive);
        const std::optional<QueuedFrame> next = queue.oldestWaiting();
        ASSERT_TRUE(next) << queue.problem();
        EXPECT_EQ(next->timeSeconds, c.takenOver ? kT1 : kT1 + 1);
        // Asked again, the sender keeps its own frame.
        EXPECT_EQ(queue.oldestWaiting()->id, next->id);
    }
    {
        ArchiveUploadQueue first(*archive);
        const std::optional<QueuedFrame> held = first.oldestWaiting();
        ASSERT_TRUE(held);
        ArchiveUploadQueue second(*archive);
        EXPECT_NE(second.oldestWaiting()->id, held->id);
    }
    // Both ended: their claims went with them.
    EXPECT_EQ(Count(*archive, "SELECT count(*) FROM upload_queue WHERE claim_token IS NOT NULL"),
              0);
}

}  // namespace
