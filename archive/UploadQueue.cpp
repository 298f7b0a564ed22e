/*
 * Keeps the frames meant for upload in an upload_queue table inside the archive. UploadQueueWriter
 * adds each frame inside the caller's transaction, at most once per distinct byte string.
 * ArchiveUploadQueue hands a sender the oldest waiting frame by claiming it with the process id, a
 * per-sender token and a time, inside an immediate transaction. Each answer then moves the row to
 * sent, rejected or held and drops the claim. Held rows wait again once releaseHeld finds their
 * hold old enough, and the counts and lists read the same table for display. OwnedArchiveQueue
 * pairs such a queue with a connection it owns.
 */
#include "archive/UploadQueue.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>

#include "platform/FileCalls.h"

namespace plovantis {

namespace {

// These values are what the state column stores. The schema's partial index and the SQL below
// write 0, 2 and 3 as literals, so the numbers must not change.
constexpr std::int64_t kWaiting = 0;
constexpr std::int64_t kSent = 1;
constexpr std::int64_t kRejected = 2;
constexpr std::int64_t kHeld = 3;

// Wall-clock UTC seconds, used for claim times and hold times. The clock can step back, which is
// why the claim check in claimOldest uses an absolute difference.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// IF NOT EXISTS lets the statement run again on an archive that already has the table. The key
// index serves the duplicate lookups. The partial index covers only waiting rows, which the claim
// query and waiting() scan in id order.
constexpr const char* kQueueSchema =
    "CREATE TABLE IF NOT EXISTS upload_queue(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, bytes "
    "BLOB NOT NULL,"
    " time INTEGER NOT NULL, state INTEGER NOT NULL, answer TEXT);"
    "CREATE INDEX IF NOT EXISTS upload_queue_key ON upload_queue(key);"
    "CREATE INDEX IF NOT EXISTS upload_queue_waiting ON upload_queue(id) WHERE state = 0;";

// Expects id, bytes and time in columns 0 to 2, so every query passed here must select them in
// that order. The blob is copied because the span is only good until the statement steps or
// resets.
QueuedFrame FrameOfRow(const Statement& s) {
    QueuedFrame frame;
    frame.id = s.integer(0);
    const std::span<const std::uint8_t> bytes = s.blob(1);
    frame.frame.assign(bytes.begin(), bytes.end());
    frame.timeSeconds = s.integer(2);
    return frame;
}

// Binds limit as ?1 and yields nullopt if the statement cannot be prepared or fails partway, so a
// partial list is never returned. No matching rows gives an empty vector.
template <typename Row, typename Make>
std::optional<std::vector<Row>> Rows(sqlite3* db, const char* sql, std::int64_t limit, Make make) {
    Statement s(db, sql);
    if (!s.ok()) return std::nullopt;
    s.bind(1, limit);
    std::vector<Row> rows;
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) rows.push_back(make(s));
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

}  // namespace

SchemaUpgrade UploadQueueUpgrade(int from) {
    SchemaUpgrade upgrade;
    upgrade.from = from;
    // Two empty tables' worth: done in one step.
    upgrade.step = [](sqlite3* db) {
        return sqlite3_exec(db, kQueueSchema, nullptr, nullptr, nullptr) == SQLITE_OK
                   ? SchemaUpgrade::Progress::Done
                   : SchemaUpgrade::Progress::Failed;
    };
    return upgrade;
}

SchemaUpgrade UploadClaimsUpgrade(int from) {
    SchemaUpgrade upgrade;
    upgrade.from = from;
    // Columns added to the rows as they stand: no row is rewritten, done in one step. A queue
    // that already has them (made by a program that knew the claims) is left as it is.
    upgrade.step = [](sqlite3* db) {
        {
            // ALTER TABLE ADD COLUMN fails on a column that already exists, so the step checks
            // first. Only claim_pid is looked for, and the three columns are taken to come
            // together.
            Statement has(
                db, "SELECT 1 FROM pragma_table_info('upload_queue') WHERE name = 'claim_pid'");
            if (has.ok() && has.step() == SQLITE_ROW) return SchemaUpgrade::Progress::Done;
        }
        return sqlite3_exec(db,
                            "ALTER TABLE upload_queue ADD COLUMN claim_pid INTEGER;"
                            "ALTER TABLE upload_queue ADD COLUMN claim_token INTEGER;"
                            "ALTER TABLE upload_queue ADD COLUMN claim_time INTEGER;",
                            nullptr, nullptr, nullptr) == SQLITE_OK
                   ? SchemaUpgrade::Progress::Done
                   : SchemaUpgrade::Progress::Failed;
    };
    return upgrade;
}

// Each statement is prepared once on the caller's connection and reused through bind and reset.
// ok() checks only find_ and insert_; withdraw checks its own three.
UploadQueueWriter::UploadQueueWriter(sqlite3* db)
    : find_(db, "SELECT bytes FROM upload_queue WHERE key = ?1"),
      insert_(db, "INSERT INTO upload_queue(key, bytes, time, state) VALUES(?1, ?2, ?3, 0)"),
      findWaiting_(db, "SELECT id, bytes FROM upload_queue WHERE key = ?1 AND state = 0"),
      retime_(db, "UPDATE upload_queue SET time = ?2 WHERE id = ?1"),
      remove_(db, "DELETE FROM upload_queue WHERE id = ?1") {}

// FrameKey values can be equal for different bytes, so each candidate row's bytes are compared in
// full. Matching ids are gathered and the read is reset before any row changes. With earliestLeft
// 1700, each waiting copy gets time 1700. With no earliestLeft the row is deleted, so a later
// queue() finds nothing and inserts the frame again.
bool UploadQueueWriter::withdraw(std::span<const std::uint8_t> bytes,
                                 std::optional<std::int64_t> earliestLeft) {
    if (!findWaiting_.ok() || !retime_.ok() || !remove_.ok()) return false;
    findWaiting_.bind(1, static_cast<std::int64_t>(FrameKey(bytes)));
    std::vector<std::int64_t> ids;
    int rc = SQLITE_ROW;
    while ((rc = findWaiting_.step()) == SQLITE_ROW) {
        const std::span<const std::uint8_t> queued = findWaiting_.blob(1);
        if (std::equal(queued.begin(), queued.end(), bytes.begin(), bytes.end())) {
            ids.push_back(findWaiting_.integer(0));
        }
    }
    // Reset comes before the rc check so the statement can be reused even after a failed read.
    findWaiting_.reset();
    if (rc != SQLITE_DONE) return false;
    for (const std::int64_t id : ids) {
        Statement& change = earliestLeft ? retime_ : remove_;
        change.bind(1, id);
        if (earliestLeft) change.bind(2, *earliestLeft);
        rc = change.step();
        change.reset();
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

// Rows in any state count, so a frame already sent or rejected is never queued again. The scan
// stops at the first exact match.
std::optional<bool> UploadQueueWriter::queuedBefore(std::span<const std::uint8_t> bytes) {
    if (!ok()) return std::nullopt;
    find_.bind(1, static_cast<std::int64_t>(FrameKey(bytes)));
    int rc = SQLITE_ROW;
    bool before = false;
    while (!before && (rc = find_.step()) == SQLITE_ROW) {
        const std::span<const std::uint8_t> queued = find_.blob(0);
        before = std::equal(queued.begin(), queued.end(), bytes.begin(), bytes.end());
    }
    find_.reset();
    // A read error after a match still gives true, because the match is already proven. An error
    // only matters when nothing matched.
    if (!before && rc != SQLITE_DONE) return std::nullopt;
    return before;
}

// The lookup and the insert run in the caller's transaction. Every new row starts waiting, with
// state 0 written in insert_.
QueueOutcome UploadQueueWriter::queue(std::span<const std::uint8_t> bytes, std::int64_t time) {
    const std::optional<bool> before = queuedBefore(bytes);
    if (!before) return QueueOutcome::Failed;
    if (*before) return QueueOutcome::QueuedBefore;
    insert_.bind(1, static_cast<std::int64_t>(FrameKey(bytes))).bind(2, bytes).bind(3, time);
    const int rc = insert_.step();
    insert_.reset();
    return rc == SQLITE_DONE ? QueueOutcome::Queued : QueueOutcome::Failed;
}

namespace {

// Two random_device draws are combined and masked to the low 47 bits, so the token always fits a
// non-negative int64.
std::int64_t NewSenderToken() {
    std::random_device random;
    return static_cast<std::int64_t>((std::uint64_t{random()} << 31) ^ random()) & 0x7FFFFFFFFFFF;
}

}  // namespace

ArchiveUploadQueue::ArchiveUploadQueue(Archive& archive)
    : archive_(archive), token_(NewSenderToken()) {}

// Frees only waiting rows claimed by this process and this token, so other senders in the same
// process keep their claims. A failure here is ignored.
ArchiveUploadQueue::~ArchiveUploadQueue() {
    Statement s(archive_.db(),
                "UPDATE upload_queue SET claim_pid = NULL, claim_token = NULL, claim_time = NULL "
                "WHERE state = 0 AND claim_pid = ?1 AND claim_token = ?2");
    if (s.ok()) s.bind(1, std::int64_t{CurrentProcessId()}).bind(2, token_).step();
}

std::optional<QueuedFrame> ArchiveUploadQueue::oldestWaiting() {
    return claim(0);
}

std::optional<QueuedFrame> ArchiveUploadQueue::waitingAfter(std::int64_t id) {
    return claim(id);
}

// BEGIN IMMEDIATE takes the write lock before the read. A second sender therefore cannot pick the
// same free row until this claim is committed. An empty problem() together with nullopt means
// nothing was waiting.
std::optional<QueuedFrame> ArchiveUploadQueue::claim(std::int64_t after) {
    problem_.clear();
    std::string error;
    // Read and claimed in one transaction: another sender sees the claim or waits for it.
    if (!archive_.exec("BEGIN IMMEDIATE", error)) {
        problem_ = "the upload queue cannot be read: " + error;
        return std::nullopt;
    }
    std::optional<QueuedFrame> frame = claimOldest(after);
    if (!problem_.empty()) {
        archive_.exec("ROLLBACK", error);
        return std::nullopt;
    }
    if (!archive_.exec("COMMIT", error)) {
        problem_ = "the upload queue cannot be written: " + error;
        archive_.exec("ROLLBACK", error);
        return std::nullopt;
    }
    return frame;
}

// A row is free when it has no token, or the claim is this sender's own, or the claim is more than
// kClaimSeconds old, or its process is gone. Held rows keep a claim_time but have state 3, so this
// query never sees them.
std::optional<QueuedFrame> ArchiveUploadQueue::claimOldest(std::int64_t after) {
    const std::int64_t pid = CurrentProcessId();
    const std::int64_t now = NowSeconds();
    // Claimed rows stand first (the frames in flight), at most two per sender.
    Statement s(archive_.db(),
                "SELECT id, bytes, time, claim_pid, claim_token, claim_time FROM upload_queue "
                "WHERE state = 0 AND id > ?1 ORDER BY id");
    if (s.ok()) s.bind(1, after);
    int rc = s.ok() ? SQLITE_ROW : SQLITE_ERROR;
    while (s.ok() && (rc = s.step()) == SQLITE_ROW) {
        const bool free = s.isNull(4) || (s.integer(3) == pid && s.integer(4) == token_) ||
                          std::abs(now - s.integer(5)) > kClaimSeconds ||
                          ProcessIsGone(static_cast<long>(s.integer(3)));
        if (!free) continue;
        QueuedFrame frame = FrameOfRow(s);
        // The row is copied before the read is reset, because its blob span ends with the reset.
        // The read is finished before the same table is updated.
        s.reset();
        Statement claim(archive_.db(),
                        "UPDATE upload_queue SET claim_pid = ?2, claim_token = ?3, "
                        "claim_time = ?4 WHERE id = ?1");
        if (claim.ok() &&
            claim.bind(1, frame.id).bind(2, pid).bind(3, token_).bind(4, now).step() ==
                SQLITE_DONE) {
            return frame;
        }
        problem_ = "the upload queue cannot be written: " + archive_.errorText();
        return std::nullopt;
    }
    // Running out of rows ends the loop with SQLITE_DONE and leaves problem_ empty. Any other code
    // is a read error.
    if (rc != SQLITE_DONE) problem_ = "the upload queue cannot be read: " + archive_.errorText();
    return std::nullopt;
}

// With a null answer the column is set to NULL, so markSent also wipes a hold's earlier answer.
// The claim is cleared in the same statement, so the row is never left answered but still claimed.
bool ArchiveUploadQueue::mark(std::int64_t id, int state, const std::string* answer) {
    problem_.clear();
    // A transaction of its own (autocommit), right after the answer: a kill after it never
    // sends the frame again. The claim goes with the answer.
    Statement s(archive_.db(),
                "UPDATE upload_queue SET state = ?2, answer = ?3, claim_pid = NULL, "
                "claim_token = NULL, claim_time = NULL WHERE id = ?1");
    if (s.ok()) {
        s.bind(1, id).bind(2, std::int64_t{state});
        if (answer != nullptr) {
            s.bind(3, *answer);
        } else {
            s.bind(3, std::optional<std::int64_t>{});
        }
        if (s.step() == SQLITE_DONE) return true;
    }
    problem_ = "the upload queue cannot be written: " + archive_.errorText();
    return false;
}

bool ArchiveUploadQueue::markSent(std::int64_t id) {
    return mark(id, kSent, nullptr);
}

bool ArchiveUploadQueue::markRejected(std::int64_t id, const std::string& answer) {
    return mark(id, kRejected, &answer);
}

// The hold time is written by a second statement. If that one fails, claim_time stays NULL, and
// releaseHeld will release the row on its next call.
bool ArchiveUploadQueue::markHeld(std::int64_t id, const std::string& answer) {
    if (!mark(id, kHeld, &answer)) return false;
    Statement s(archive_.db(), "UPDATE upload_queue SET claim_time = ?2 WHERE id = ?1");
    if (s.ok() && s.bind(1, id).bind(2, NowSeconds()).step() == SQLITE_DONE) return true;
    problem_ = "the upload queue cannot be written: " + archive_.errorText();
    return false;
}

// heldSeconds is truncated to whole seconds, and 0 or less releases every held row. With
// heldSeconds 86400 and now 200000, a row held at 100000 is released (100000 <= 113600) but one
// held at 150000 is not.
bool ArchiveUploadQueue::releaseHeld(double heldSeconds) {
    problem_.clear();
    // The answer stays until the frame gets another: the window shows why it was held.
    Statement s(archive_.db(),
                "UPDATE upload_queue SET state = 0, claim_time = NULL "
                "WHERE state = 3 AND (?1 <= 0 OR claim_time IS NULL OR claim_time <= ?2 - ?1)");
    if (s.ok() && s.bind(1, static_cast<std::int64_t>(heldSeconds)).bind(2, NowSeconds()).step() ==
                      SQLITE_DONE) {
        return true;
    }
    problem_ = "the upload queue cannot be written: " + archive_.errorText();
    return false;
}

// A state with no rows keeps its count at 0, and a state value outside the four is ignored.
std::optional<UploadQueueCounts> ArchiveUploadQueue::counts() {
    Statement s(archive_.db(), "SELECT state, count(*) FROM upload_queue GROUP BY state");
    if (!s.ok()) return std::nullopt;
    UploadQueueCounts counts;
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        const std::int64_t n = s.integer(1);
        const std::int64_t state = s.integer(0);
        if (state == kWaiting) counts.waiting = n;
        if (state == kSent) counts.sent = n;
        if (state == kRejected) counts.rejected = n;
        if (state == kHeld) counts.held = n;
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return counts;
}

// Ascending id is the order in which claimOldest hands frames out.
std::optional<std::vector<QueuedFrame>> ArchiveUploadQueue::waiting(std::int64_t limit) {
    return Rows<QueuedFrame>(
        archive_.db(),
        "SELECT id, bytes, time FROM upload_queue WHERE state = 0 ORDER BY id LIMIT ?1", limit,
        FrameOfRow);
}

std::optional<std::vector<QueuedFrame>> ArchiveUploadQueue::sent(std::int64_t limit) {
    return Rows<QueuedFrame>(
        archive_.db(),
        "SELECT id, bytes, time FROM upload_queue WHERE state = 1 ORDER BY id DESC LIMIT ?1", limit,
        FrameOfRow);
}

// Column 3 is the answer text the server gave when the frame was rejected or held.
std::optional<std::vector<RejectedUpload>> ArchiveUploadQueue::rejected(std::int64_t limit) {
    return Rows<RejectedUpload>(archive_.db(),
                                "SELECT id, bytes, time, answer FROM upload_queue WHERE state = 2 "
                                "ORDER BY id DESC LIMIT ?1",
                                limit, [](const Statement& s) {
                                    return RejectedUpload{FrameOfRow(s), s.text(3)};
                                });
}

std::optional<std::vector<RejectedUpload>> ArchiveUploadQueue::held(std::int64_t limit) {
    return Rows<RejectedUpload>(
        archive_.db(),
        "SELECT id, bytes, time, answer FROM upload_queue WHERE state = 3 ORDER BY id LIMIT ?1",
        limit, [](const Statement& s) {
            return RejectedUpload{FrameOfRow(s), s.text(3)};
        });
}

namespace {

// The queue with the connection it reads and writes through.
class OwnedArchiveQueue final : public UploadQueue {
  public:
    // archive_ is declared before queue_, so it is built first and destroyed last. queue_'s
    // destructor still needs the connection to give up its claims.
    explicit OwnedArchiveQueue(std::unique_ptr<Archive> archive)
        : archive_(std::move(archive)), queue_(*archive_) {}
    std::optional<QueuedFrame> oldestWaiting() override { return queue_.oldestWaiting(); }
    std::optional<QueuedFrame> waitingAfter(std::int64_t id) override {
        return queue_.waitingAfter(id);
    }
    bool markSent(std::int64_t id) override { return queue_.markSent(id); }
    bool markRejected(std::int64_t id, const std::string& answer) override {
        return queue_.markRejected(id, answer);
    }
    bool markHeld(std::int64_t id, const std::string& answer) override {
        return queue_.markHeld(id, answer);
    }
    bool releaseHeld(double heldSeconds) override { return queue_.releaseHeld(heldSeconds); }
    std::string problem() const override { return queue_.problem(); }

  private:
    std::unique_ptr<Archive> archive_;
    ArchiveUploadQueue queue_;
};

}  // namespace

// reason is filled by Archive::Open when it fails.
std::unique_ptr<UploadQueue> OpenArchiveUploadQueue(const std::string& path, std::string& reason) {
    std::unique_ptr<Archive> archive = Archive::Open(path, reason);
    if (!archive) return nullptr;
    return std::make_unique<OwnedArchiveQueue>(std::move(archive));
}

}  // namespace plovantis
