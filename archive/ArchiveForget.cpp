// Forgetting a source: its receptions go, the frames left without one go, the others move to
// their next reception, and the upload queue's waiting rows follow, all in short transactions.
// Every commit leaves a sound archive (some of the source's receptions gone), so a forget cut
// off by a kill or a failure is completed by running it again.

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveSummaries.h"
#include "archive/UploadQueue.h"

namespace plovantis {

namespace {

using Clock = std::chrono::steady_clock;

// Rows looked at between two looks at the clock.
constexpr int kRowsPerLook = 256;

// One reception of the source, as more_receptions keys it.
struct MoreKey {
    std::int64_t frame = std::numeric_limits<std::int64_t>::min();
    std::int64_t station = std::numeric_limits<std::int64_t>::min();
    std::int64_t time = std::numeric_limits<std::int64_t>::min();
};

class Forgetting {
  public:
    Forgetting(Archive& archive, std::int64_t source, ForgetCounts& counts,
               std::chrono::milliseconds transactionTime)
        : archive_(archive),
          db_(archive.db()),
          source_(source),
          counts_(counts),
          transactionTime_(transactionTime) {}

    // The source's later receptions, then the frames it brought first, then the source itself;
    // false with the reason when a transaction failed (what was committed stays).
    bool run(std::string& reason) {
        enum class Phase { MoreReceptions, Frames, Source, Done } phase = Phase::MoreReceptions;
        while (phase != Phase::Done) {
            if (!archive_.exec("BEGIN IMMEDIATE", reason)) return false;
            if (!prepare()) return failed(reason);
            const Clock::time_point deadline = Clock::now() + transactionTime_;
            bool ok = true;
            bool more = true;
            switch (phase) {
                case Phase::MoreReceptions:
                    ok = forgetMoreReceptions(deadline, more);
                    if (ok && !more) phase = Phase::Frames;
                    break;
                case Phase::Frames:
                    ok = forgetFrames(deadline, more);
                    if (ok && !more) phase = Phase::Source;
                    break;
                case Phase::Source: {
                    Statement s(db_, "DELETE FROM sources WHERE id = ?1");
                    ok = s.ok() && s.bind(1, source_).step() == SQLITE_DONE;
                    phase = Phase::Done;
                    break;
                }
                case Phase::Done:
                    break;
            }
            if (ok) ok = flush();
            if (!ok) return failed(reason);
            if (!archive_.exec("COMMIT", reason)) {
                std::string ignored;
                archive_.exec("ROLLBACK", ignored);
                return false;
            }
            committed_ = counts_;
            statements_.reset();  // a new transaction prepares them again (cheap, and safe)
        }
        return true;
    }

  private:
    struct Statements {
        explicit Statements(sqlite3* db)
            : nextMore(db,
                       "SELECT frame, station, time FROM more_receptions WHERE source = ?1 AND "
                       "(frame, station, time) > (?2, ?3, ?4) ORDER BY frame, station, time"),
              dropMore(db,
                       "DELETE FROM more_receptions WHERE frame = ?1 AND station = ?2 AND "
                       "time = ?3"),
              nextFrame(db, "SELECT id, source, station FROM frames WHERE id > ?1 ORDER BY id"),
              firstOther(db,
                         "SELECT station, time, source FROM more_receptions WHERE frame = ?1 "
                         "ORDER BY time = ?2, time LIMIT 1"),
              drop(db, "DELETE FROM frames WHERE id = ?1"),
              move(db,
                   "INSERT INTO frames(id, station, source, bytes) "
                   "SELECT ?2, ?3, ?4, bytes FROM frames WHERE id = ?1"),
              moveMore(db, "UPDATE more_receptions SET frame = ?2 WHERE frame = ?1"),
              lastInSecond(db, "SELECT max(id) FROM frames WHERE id >= ?1 AND id < ?2"),
              bytesOf(db, "SELECT bytes FROM frames WHERE id = ?1"),
              earliestOfStation(db,
                                "SELECT min(time) FROM receptions WHERE frame = ?1 AND "
                                "station = ?2 AND time IS NOT NULL"),
              queue(db) {}
        bool ok() const {
            return nextMore.ok() && dropMore.ok() && nextFrame.ok() && firstOther.ok() &&
                   drop.ok() && move.ok() && moveMore.ok() && lastInSecond.ok() && bytesOf.ok() &&
                   earliestOfStation.ok();
        }
        Statement nextMore, dropMore, nextFrame, firstOther, drop, move, moveMore, lastInSecond,
            bytesOf, earliestOfStation;
        UploadQueueWriter queue;
    };

    bool prepare() {
        statements_.emplace(db_);
        // An archive of a schema before the queue has nothing to take out of it.
        hasQueue_ = statements_->queue.ok();
        return statements_->ok();
    }

    bool failed(std::string& reason) {
        reason = archive_.errorText();
        std::string ignored;
        archive_.exec("ROLLBACK", ignored);
        counts_ = committed_;
        return false;
    }

    // The source's receptions other than a frame's first, in key order from where the last
    // transaction stopped.
    bool forgetMoreReceptions(Clock::time_point deadline, bool& more) {
        Statements& st = *statements_;
        for (;;) {
            std::vector<MoreKey> batch;
            st.nextMore.bind(1, source_).bind(2, at_.frame).bind(3, at_.station).bind(4, at_.time);
            int rc = SQLITE_ROW;
            while (batch.size() < kRowsPerLook && (rc = st.nextMore.step()) == SQLITE_ROW) {
                batch.push_back(
                    {st.nextMore.integer(0), st.nextMore.integer(1), st.nextMore.integer(2)});
            }
            st.nextMore.reset();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
            for (const MoreKey& key : batch) {
                if (st.dropMore.bind(1, key.frame).bind(2, key.station).bind(3, key.time).step() !=
                    SQLITE_DONE) {
                    return false;
                }
                st.dropMore.reset();
                ++counts_.receptions;
                if (!withdraw(key.frame, key.frame, key.station)) return false;
                at_ = key;
            }
            if (batch.size() < kRowsPerLook) {
                more = false;
                return true;
            }
            if (Clock::now() >= deadline) return true;
        }
    }

    // The frames whose first reception came from the source, in id order from where the last
    // transaction stopped: the next reception takes its place, or the frame goes.
    bool forgetFrames(Clock::time_point deadline, bool& more) {
        Statements& st = *statements_;
        std::vector<std::pair<std::int64_t, std::int64_t>> batch;  // id, station
        for (;;) {
            batch.clear();
            st.nextFrame.bind(1, lastFrame_);
            int rc = SQLITE_ROW;
            int looked = 0;
            while (batch.size() < kRowsPerLook && looked < 64 * kRowsPerLook &&
                   (rc = st.nextFrame.step()) == SQLITE_ROW) {
                ++looked;
                lastFrame_ = st.nextFrame.integer(0);
                if (st.nextFrame.integer(1) == source_) {
                    batch.emplace_back(lastFrame_, st.nextFrame.integer(2));
                }
            }
            st.nextFrame.reset();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
            for (const auto& [id, station] : batch) {
                if (!forgetFrame(id, station)) return false;
            }
            if (rc == SQLITE_DONE) {
                more = false;
                return true;
            }
            if (Clock::now() >= deadline) return true;
        }
    }

    bool forgetFrame(std::int64_t id, std::int64_t station) {
        Statements& st = *statements_;
        ++counts_.receptions;
        if (const auto time = TimeOfFrameId(id)) summaries_.removed(*time);
        st.firstOther.bind(1, id).bind(2, kNoTime);
        const int rc = st.firstOther.step();
        const bool hasNext = rc == SQLITE_ROW;
        const std::int64_t nextStation = hasNext ? st.firstOther.integer(0) : 0;
        const std::int64_t time = hasNext ? st.firstOther.integer(1) : 0;
        const std::int64_t from = hasNext ? st.firstOther.integer(2) : 0;
        st.firstOther.reset();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
        std::int64_t newId = 0;
        if (hasNext) {
            // The new id: the next place in that second (or after the frames without a time).
            const std::int64_t low = time == kNoTime ? 0 : FrameIdOf(time, 0);
            const std::int64_t high = time == kNoTime ? kFirstTimedId : FrameIdOf(time + 1, 0);
            st.lastInSecond.bind(1, low).bind(2, high);
            if (st.lastInSecond.step() != SQLITE_ROW) return false;
            newId = st.lastInSecond.isNull(0) ? std::max<std::int64_t>(low, 1)
                                              : st.lastInSecond.integer(0) + 1;
            st.lastInSecond.reset();
            if (time != kNoTime) summaries_.removed(time);
            const bool moved =
                st.move.bind(1, id).bind(2, newId).bind(3, nextStation).bind(4, from).step() ==
                SQLITE_DONE;
            st.move.reset();
            if (!moved) return false;
            const bool dropped =
                st.dropMore.bind(1, id).bind(2, nextStation).bind(3, time).step() == SQLITE_DONE;
            st.dropMore.reset();
            if (!dropped) return false;
            const bool movedMore = st.moveMore.bind(1, id).bind(2, newId).step() == SQLITE_DONE;
            st.moveMore.reset();
            if (!movedMore) return false;
            if (st.bytesOf.bind(1, newId).step() != SQLITE_ROW) return false;
            const std::uint64_t key = FrameKey(st.bytesOf.blob(0));
            st.bytesOf.reset();
            for (int k = 0; k < 8; ++k) keys_.push_back(static_cast<std::uint8_t>(key >> (8 * k)));
            for (int k = 0; k < 8; ++k) {
                keys_.push_back(
                    static_cast<std::uint8_t>(static_cast<std::uint64_t>(newId) >> (8 * k)));
            }
        } else {
            ++counts_.frames;
        }
        // The queue row is looked up by the bytes, read before the row goes.
        if (!withdraw(hasNext ? std::optional<std::int64_t>(newId) : std::nullopt, id, station)) {
            return false;
        }
        const bool dropped = st.drop.bind(1, id).step() == SQLITE_DONE;
        st.drop.reset();
        return dropped;
    }

    // The upload queue after one of the frame's receptions by station was forgotten: the
    // frame lives on at frameNow (none: it goes); its bytes are still at bytesAt.
    bool withdraw(std::optional<std::int64_t> frameNow, std::int64_t bytesAt,
                  std::int64_t station) {
        if (!hasQueue_) return true;
        Statements& st = *statements_;
        std::optional<std::int64_t> earliest;
        if (frameNow) {
            st.earliestOfStation.bind(1, *frameNow).bind(2, station);
            const int rc = st.earliestOfStation.step();
            if (rc == SQLITE_ROW && !st.earliestOfStation.isNull(0)) {
                earliest = st.earliestOfStation.integer(0);
            }
            st.earliestOfStation.reset();
            if (rc != SQLITE_ROW) return false;
        }
        const int rc = st.bytesOf.bind(1, bytesAt).step();
        const std::span<const std::uint8_t> stored =
            rc == SQLITE_ROW ? st.bytesOf.blob(0) : std::span<const std::uint8_t>();
        const std::vector<std::uint8_t> bytes(stored.begin(), stored.end());
        st.bytesOf.reset();
        return rc == SQLITE_ROW && st.queue.withdraw(bytes, earliest);
    }

    bool flush() {
        if (!keys_.empty()) {
            Statement s(db_, "INSERT INTO frame_keys(keys) VALUES(?1)");
            if (!s.ok() || s.bind(1, std::span<const std::uint8_t>(keys_)).step() != SQLITE_DONE)
                return false;
            keys_.clear();
        }
        const bool ok = summaries_.flush(db_);
        summaries_.clear();
        return ok;
    }

    Archive& archive_;
    sqlite3* db_;
    std::int64_t source_;
    ForgetCounts& counts_;
    std::chrono::milliseconds transactionTime_;
    ForgetCounts committed_;
    std::optional<Statements> statements_;
    bool hasQueue_ = false;
    MoreKey at_;                  // the last more_receptions row forgotten
    std::int64_t lastFrame_ = 0;  // the last frame id looked at
    std::vector<std::uint8_t> keys_;
    SummaryWriter summaries_;
};

}  // namespace

std::optional<ForgetCounts> Archive::forget(const std::string& source, std::string& reason,
                                            std::chrono::milliseconds transactionTime) {
    ForgetCounts counts;
    {
        Statement s(db_, "SELECT id FROM sources WHERE name = ?1");
        if (!s.ok()) {
            reason = errorText();
            return std::nullopt;
        }
        s.bind(1, source);
        const int rc = s.step();
        if (rc == SQLITE_DONE) return counts;
        if (rc != SQLITE_ROW) {
            reason = errorText();
            return std::nullopt;
        }
        counts.found = true;
        Forgetting forgetting(*this, s.integer(0), counts, transactionTime);
        s.reset();
        if (!forgetting.run(reason)) return std::nullopt;
    }
    return counts;
}

}  // namespace plovantis
