/*
 * Keeps an InfluxDB destination in step with the archive's frames, and records in the archive
 * itself which frames each destination already holds. InfluxSync::run reads frames in batches by
 * id and compares each with the destination's influx_points rows. It then sends removals and new
 * lines through InfluxWriter, and records both in transactions. The unsure_first/unsure_last
 * columns mark a batch that was recorded but may not have been sent, and the next run sends that
 * batch again. InfluxLiveWriter runs these syncs on its own thread, from the earliest recently
 * noted beacon, from the start when asked or hourly, and retries after failures until it is
 * stopped.
 */
#include "archive/InfluxProgress.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include "network/InfluxLine.h"

namespace plovantis {

namespace {

// Destinations are unique by url, target and measurement, so each combination keeps its own unsure
// range. influx_points has one row per destination and frame id, holding the station and a bytes
// check of what was written.
constexpr const char* kInfluxSchema =
    "CREATE TABLE IF NOT EXISTS influx_destinations(id INTEGER PRIMARY KEY, url TEXT NOT NULL,"
    " target TEXT NOT NULL, measurement TEXT NOT NULL, unsure_first INTEGER, unsure_last INTEGER,"
    " UNIQUE(url, target, measurement));"
    "CREATE TABLE IF NOT EXISTS influx_points(destination INTEGER NOT NULL, frame INTEGER NOT "
    "NULL, station INTEGER NOT NULL, bytes_check INTEGER NOT NULL,"
    " PRIMARY KEY(destination, frame)) WITHOUT ROWID;";

// Selects the low kSecondShift bits of a frame id, which InfluxPointTimeMs adds as the
// milliseconds within the second.
constexpr std::int64_t kPlaceMask = (std::int64_t{1} << kSecondShift) - 1;

// 31 bits of the frame's key: enough to tell a frame from the one that had its id before.
std::int64_t BytesCheck(std::span<const std::uint8_t> bytes) {
    return static_cast<std::int64_t>(FrameKey(bytes) & 0x7FFFFFFFu);
}

// A transaction that rolls back unless committed.
class Transaction {
  public:
    Transaction(Archive& archive, const char* begin, std::string& reason)
        : archive_(archive), open_(archive.exec(begin, reason)) {}
    ~Transaction() {
        std::string ignored;
        if (open_) archive_.exec("ROLLBACK", ignored);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool open() const { return open_; }
    bool commit(std::string& reason) {
        // Cleared before COMMIT, so the destructor never issues a ROLLBACK after a commit attempt,
        // whether that attempt succeeded or not.
        open_ = false;
        return archive_.exec("COMMIT", reason);
    }

  private:
    Archive& archive_;
    bool open_;
};

}  // namespace

SchemaUpgrade InfluxProgressUpgrade(int from) {
    SchemaUpgrade upgrade;
    upgrade.from = from;
    // Two empty tables: one step.
    upgrade.step = [](sqlite3* db) {
        // Both CREATE statements run in one sqlite3_exec call. IF NOT EXISTS lets the step run
        // again on a database that already has the tables.
        return sqlite3_exec(db, kInfluxSchema, nullptr, nullptr, nullptr) == SQLITE_OK
                   ? SchemaUpgrade::Progress::Done
                   : SchemaUpgrade::Progress::Failed;
    };
    return upgrade;
}

std::optional<std::int64_t> InfluxPointTimeMs(std::int64_t frameId) {
    const std::optional<std::int64_t> seconds = TimeOfFrameId(frameId);
    const std::int64_t place = frameId & kPlaceMask;
    // An id whose low part is 1000 or more cannot be placed at a millisecond of its second; run
    // counts such frames as crowded.
    if (!seconds || place >= 1000) return std::nullopt;
    // For example, second 100 with place 7 gives 100007 ms.
    return *seconds * 1000 + place;
}

InfluxSync::InfluxSync(Archive& archive, InfluxWriter& writer,
                       std::function<void(const InfluxSyncCounts&)> progress,
                       std::size_t batchPoints)
    : archive_(archive),
      writer_(writer),
      progress_(std::move(progress)),
      batchPoints_(std::max<std::size_t>(batchPoints, 1)) {}

bool InfluxSync::destination(std::string& reason) {
    const InfluxDestination& d = writer_.destination();
    const std::string target = d.target();
    // IMMEDIATE takes the write lock at once, so the insert and the select that follows both see
    // the same row.
    Transaction transaction(archive_, "BEGIN IMMEDIATE", reason);
    if (!transaction.open()) return false;
    Statement insert(archive_.db(),
                     "INSERT OR IGNORE INTO influx_destinations(url, target, measurement) "
                     "VALUES (?1, ?2, ?3)");
    Statement find(archive_.db(),
                   "SELECT id, unsure_first, unsure_last FROM influx_destinations "
                   "WHERE url = ?1 AND target = ?2 AND measurement = ?3");
    if (!insert.ok() || !find.ok()) {
        reason = archive_.errorText();
        return false;
    }
    insert.bind(1, d.url).bind(2, target).bind(3, d.measurement);
    find.bind(1, d.url).bind(2, target).bind(3, d.measurement);
    if (insert.step() != SQLITE_DONE || find.step() != SQLITE_ROW) {
        reason = archive_.errorText();
        return false;
    }
    destination_ = find.integer(0);
    // Loads any unsure range left by an earlier run; run starts from it.
    unsureFirst_ = find.isNull(1) ? std::nullopt : std::optional(find.integer(1));
    unsureLast_ = find.isNull(2) ? std::nullopt : std::optional(find.integer(2));
    return transaction.commit(reason);
}

bool InfluxSync::stationNames(std::string& reason) {
    Statement s(archive_.db(), "SELECT id, name FROM stations");
    if (!s.ok()) {
        reason = archive_.errorText();
        return false;
    }
    stations_.clear();
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        // Station ids index stations_ directly, and negative ids are stored at 0. Ids with no row
        // in between stay empty strings, which format as an empty station.
        const auto id = static_cast<std::size_t>(std::max<std::int64_t>(s.integer(0), 0));
        if (stations_.size() <= id) stations_.resize(id + 1);
        stations_[id] = s.text(1);
    }
    if (rc != SQLITE_DONE) reason = archive_.errorText();
    return rc == SQLITE_DONE;
}

bool InfluxSync::commitBatch(const std::vector<Written>& rows, std::int64_t first,
                             std::int64_t last, std::string& reason) {
    Transaction transaction(archive_, "BEGIN IMMEDIATE", reason);
    if (!transaction.open()) return false;
    Statement insert(archive_.db(),
                     "INSERT OR REPLACE INTO influx_points(destination, frame, station, "
                     "bytes_check) VALUES (?1, ?2, ?3, ?4)");
    Statement unsure(archive_.db(),
                     "UPDATE influx_destinations SET unsure_first = ?2, unsure_last = ?3 "
                     "WHERE id = ?1");
    if (!insert.ok() || !unsure.ok()) {
        reason = archive_.errorText();
        return false;
    }
    for (const Written& row : rows) {
        insert.bind(1, destination_).bind(2, row.frame).bind(3, row.station).bind(4, row.check);
        if (insert.step() != SQLITE_DONE) {
            reason = archive_.errorText();
            return false;
        }
        insert.reset();
    }
    // The batch's first and last frame ids become the unsure range. They are committed together
    // with the rows, so a kill leaves both or neither.
    unsure.bind(1, destination_).bind(2, first).bind(3, last);
    if (unsure.step() != SQLITE_DONE) {
        reason = archive_.errorText();
        return false;
    }
    if (!transaction.commit(reason)) return false;
    // The range changes in memory only after the commit, so a failed commit leaves the earlier
    // range in place.
    unsureFirst_ = first;
    unsureLast_ = last;
    return true;
}

bool InfluxSync::dropRows(const std::vector<Written>& rows, std::string& reason) {
    Transaction transaction(archive_, "BEGIN IMMEDIATE", reason);
    if (!transaction.open()) return false;
    // Only the row as it was read: a row written meanwhile for the same id stays.
    Statement drop(archive_.db(),
                   "DELETE FROM influx_points WHERE destination = ?1 AND frame = ?2 AND "
                   "station = ?3 AND bytes_check = ?4");
    if (!drop.ok()) {
        reason = archive_.errorText();
        return false;
    }
    for (const Written& row : rows) {
        drop.bind(1, destination_).bind(2, row.frame).bind(3, row.station).bind(4, row.check);
        if (drop.step() != SQLITE_DONE) {
            reason = archive_.errorText();
            return false;
        }
        drop.reset();
    }
    return transaction.commit(reason);
}

bool InfluxSync::clearUnsure(std::string& reason) {
    // With no range in memory, nothing is written.
    if (!unsureFirst_) return true;
    Statement clear(archive_.db(),
                    "UPDATE influx_destinations SET unsure_first = NULL, unsure_last = NULL "
                    "WHERE id = ?1");
    if (!clear.ok()) {
        reason = archive_.errorText();
        return false;
    }
    clear.bind(1, destination_);
    if (clear.step() != SQLITE_DONE) {
        reason = archive_.errorText();
        return false;
    }
    unsureFirst_.reset();
    unsureLast_.reset();
    return true;
}

InfluxSyncResult InfluxSync::run(std::int64_t fromId) {
    InfluxSyncResult result;
    std::string reason;
    // result.ok stays false on every early return made through these helpers.
    const auto failed = [&](std::string message) {
        result.message = std::move(message);
        return result;
    };
    const auto archiveFailed = [&] {
        return failed("the archive " + archive_.path() + " could not be used: " + reason);
    };
    if (!destination(reason)) return archiveFailed();
    // A batch a kill may have left unsent is looked at again first.
    std::int64_t cursor = std::max(fromId, kFirstTimedId);
    if (unsureFirst_) cursor = std::min(cursor, *unsureFirst_);

    // Counted only when the sync starts below kFirstTimedId: these are frames of the archived
    // beacon length that the sync skips because they have no time.
    if (fromId < kFirstTimedId) {
        Statement untimed(archive_.db(),
                          "SELECT count(*) FROM frames WHERE id < ?1 AND length(bytes) = ?2");
        if (!untimed.ok()) {
            reason = archive_.errorText();
            return archiveFailed();
        }
        untimed.bind(1, kFirstTimedId).bind(2, static_cast<std::int64_t>(kArchivedBeaconBytes));
        if (untimed.step() == SQLITE_ROW) result.counts.withoutTime = untimed.integer(0);
    }

    const InfluxLineFormatter formatter(writer_.destination().measurement);
    Statement frames(archive_.db(),
                     "SELECT id, station, bytes FROM frames WHERE id >= ?1 ORDER BY id LIMIT ?2");
    Statement written(archive_.db(),
                      "SELECT frame, station, bytes_check FROM influx_points "
                      "WHERE destination = ?1 AND frame >= ?2 AND frame <= ?3 ORDER BY frame");
    if (!frames.ok() || !written.ok()) {
        reason = archive_.errorText();
        return archiveFailed();
    }
    // The first kCommandBytes of this buffer stay zero. Each archived beacon is copied in after
    // them before it is formatted.
    std::array<std::uint8_t, kBeaconLength> frame{};
    std::string lines;
    struct Frame {
        std::int64_t id;
        std::int64_t station;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Frame> read;
    std::vector<Written> had;
    for (bool more = true; more;) {
        // The batch: the next frames in id order and what the destination holds of them, read
        // in one transaction.
        read.clear();
        had.clear();
        std::int64_t last = std::numeric_limits<std::int64_t>::max();
        {
            // Reading the frames and the destination's rows inside one transaction makes both come
            // from the same state of the archive.
            Transaction transaction(archive_, "BEGIN", reason);
            if (!transaction.open()) return archiveFailed();
            frames.bind(1, cursor).bind(2, static_cast<std::int64_t>(batchPoints_));
            int rc = SQLITE_ROW;
            while ((rc = frames.step()) == SQLITE_ROW) {
                const std::span<const std::uint8_t> bytes = frames.blob(2);
                read.push_back({frames.integer(0), frames.integer(1), {}});
                // Only beacons keep their bytes, so an empty vector marks any other kind of frame
                // below.
                if (ArchivedFrameKindOf(bytes.size()) == FrameKind::Beacon) {
                    read.back().bytes.assign(bytes.begin(), bytes.end());
                }
            }
            frames.reset();
            if (rc != SQLITE_DONE) {
                reason = archive_.errorText();
                return archiveFailed();
            }
            // A short batch is the last one. In that case last stays at the maximum id, so the
            // rows query also returns rows for frames past the last one read, and these are taken
            // out as gone.
            more = read.size() == batchPoints_;
            // For a full batch, only rows up to its last id are compared, because later rows
            // belong to the next batch.
            if (more) last = read.back().id;
            written.bind(1, destination_).bind(2, cursor).bind(3, last);
            while ((rc = written.step()) == SQLITE_ROW) {
                had.push_back({written.integer(0), written.integer(1), written.integer(2)});
            }
            written.reset();
            if (rc != SQLITE_DONE) {
                reason = archive_.errorText();
                return archiveFailed();
            }
            // Station names are reloaded only when the batch names a station outside the loaded
            // table, which includes the first batch with frames.
            const bool known = std::all_of(read.begin(), read.end(), [&](const Frame& f) {
                return f.station >= 0 && static_cast<std::size_t>(f.station) < stations_.size();
            });
            if (!known && !stationNames(reason)) return archiveFailed();
            transaction.commit(reason);
        }
        // What differs: points to take out (their frame moved, went, or is another now) and
        // points to write (new, moved, or in the batch a kill may have left unsent).
        std::vector<Written> gone;
        std::vector<InfluxPointRef> goneRefs;
        std::vector<Written> toWrite;
        lines.clear();
        // h walks had in step with read. Both are in id order, so one merge pass pairs each frame
        // with its stored row.
        std::size_t h = 0;
        const auto takeOut = [&](const Written& row) {
            const std::optional<std::int64_t> time = InfluxPointTimeMs(row.frame);
            const auto station = static_cast<std::size_t>(row.station);
            gone.push_back(row);
            // A row whose id has no time is still dropped from the archive, but no removal is sent
            // for it, and the removed count covers only the rows that have a reference.
            if (time)
                goneRefs.push_back({station < stations_.size() ? stations_[station] : "", *time});
        };
        for (const Frame& f : read) {
            while (h < had.size() && had[h].frame < f.id) takeOut(had[h++]);
            const Written* before = h < had.size() && had[h].frame == f.id ? &had[h++] : nullptr;
            if (f.bytes.empty()) {  // not a beacon: no point
                if (before != nullptr) takeOut(*before);
                continue;
            }
            const std::optional<std::int64_t> time = InfluxPointTimeMs(f.id);
            const Written now{f.id, f.station, BytesCheck(f.bytes)};
            const bool same =
                before != nullptr && before->station == now.station && before->check == now.check;
            if (before != nullptr && !same) takeOut(*before);
            if (!time) {
                // A frame with no millisecond time is counted and never written, though a stored
                // row for its id has already been taken out.
                ++result.counts.crowded;
                continue;
            }
            // Inside the unsure range, even an unchanged point is sent again.
            const bool unsure = unsureFirst_ && f.id >= *unsureFirst_ && f.id <= *unsureLast_;
            if (same && !unsure) continue;
            toWrite.push_back(now);
            std::copy(f.bytes.begin(), f.bytes.end(), frame.begin() + kCommandBytes);
            const auto station = static_cast<std::size_t>(f.station);
            formatter.append(lines, frame, station < stations_.size() ? stations_[station] : "",
                             *time);
        }
        while (h < had.size()) takeOut(had[h++]);

        if (!gone.empty()) {
            // Removals are sent before the rows are dropped, so when the server refuses, the rows
            // stay and the next run tries again.
            const InfluxResult removed = writer_.remove(goneRefs);
            if (!removed.done()) {
                // Tells the caller whether the writer ended because it was stopped rather than
                // because it failed.
                result.stopped = removed.outcome == InfluxOutcome::kStopped;
                return failed(removed.message);
            }
            if (!dropRows(gone, reason)) return archiveFailed();
            result.counts.removed += static_cast<std::int64_t>(goneRefs.size());
        }
        if (!toWrite.empty()) {
            // Recorded before it is sent: a kill after this sends it again, never forgets it.
            if (!commitBatch(toWrite, toWrite.front().frame, toWrite.back().frame, reason))
                return archiveFailed();
            const InfluxResult sent = writer_.write(lines);
            if (!sent.done()) {
                result.stopped = sent.outcome == InfluxOutcome::kStopped;
                return failed(sent.message);
            }
            result.counts.written += static_cast<std::int64_t>(toWrite.size());
        }
        if (progress_) progress_(result.counts);
        // With more false, the loop ends after this batch.
        if (more) cursor = last + 1;
    }
    // Reached only once every batch was sent, so the recorded range can go.
    if (!clearUnsure(reason)) return archiveFailed();
    result.ok = true;
    return result;
}

}  // namespace plovantis

// --- InfluxLiveWriter ---

namespace plovantis {

namespace {

// A noted beacon time is synced again on every pass for this long after it was noted.
constexpr auto kNoteLifetime = std::chrono::seconds(60);
// A sync of the whole archive is due at least this often.
constexpr auto kWholePassInterval = std::chrono::hours(1);

}  // namespace

InfluxLiveWriter::InfluxLiveWriter(Settings settings, std::function<void(const std::string&)> say,
                                   std::function<void(std::int64_t)> written)
    : settings_(std::move(settings)), say_(std::move(say)), writtenReport_(std::move(written)) {
    // loop runs on its own thread, and finished_ tells stop that it has returned.
    thread_ = std::thread([this] {
        loop();
        finished_ = true;
    });
}

InfluxLiveWriter::~InfluxLiveWriter() {
    stop(0);
}

void InfluxLiveWriter::noteBeacon(std::int64_t time) {
    {
        const std::lock_guard lock(mutex_);
        // Keeps the earliest time noted since the loop last took the notes, so several beacons
        // within one interval lead to a single sync.
        noted_ = noted_ ? std::min(*noted_, time) : time;
    }
    stop_.wake();
}

void InfluxLiveWriter::noteAll() {
    {
        const std::lock_guard lock(mutex_);
        all_ = true;
    }
    stop_.wake();
}

void InfluxLiveWriter::stop(double catchUpSeconds) {
    if (!thread_.joinable()) return;
    // ending_ makes the loop's next pass its last: it syncs once more and then returns.
    ending_ = true;
    stop_.stopAfter(catchUpSeconds);
    stop_.wake();
    // The deadline ends waits; a request in flight is abandoned once it has passed.
    while (!finished_ && !stop_.stopped()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once the thread has finished or the catch-up deadline has passed, the stop is made final
    // before joining.
    stop_.stop();
    thread_.join();
}

void InfluxLiveWriter::loop() {
    const auto say = [this](const std::string& text) {
        if (say_) say_(text);
    };
    std::string reason;
    std::unique_ptr<Archive> archive = Archive::Open(settings_.archivePath, reason);
    if (!archive) {
        say("InfluxDB: the archive cannot be opened: " + reason);
        return;
    }
    const std::unique_ptr<HttpTransport> http = MakeSystemHttpTransport();
    InfluxWriteOptions options = settings_.options;
    // Live, a server away is waited for as long as the reception runs.
    options.unreachableSeconds = std::numeric_limits<double>::infinity();
    bool retrying = false;
    // retrying lets the writer's retry notice be said only once until a sync succeeds.
    InfluxWriter writer(*http, settings_.destination, settings_.token, settings_.tokenFrom, stop_,
                        options, [&](const std::string& text) {
                            if (!retrying) say("InfluxDB: " + text);
                            retrying = true;
                        });
    // A writer that cannot work with its settings ends the thread after saying why.
    if (std::optional<std::string> problem = writer.problem()) {
        say("InfluxDB: " + *problem);
        return;
    }
    InfluxSync sync(*archive, writer);
    auto lastWhole = std::chrono::steady_clock::now();
    bool failing = false;
    for (;;) {
        // Read before the sync, so a stop requested during this pass still gets one more pass
        // afterwards.
        const bool last = ending_;
        std::int64_t from = std::numeric_limits<std::int64_t>::max();
        {
            const std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            // Every hour, or after noteAll or a failure, the sync starts from the lowest possible
            // id.
            if (now - lastWhole >= kWholePassInterval) all_ = true;
            if (all_) {
                from = std::numeric_limits<std::int64_t>::min();
                lastWhole = now;
                all_ = false;
            }
            // Each noted time is kept along with when it was taken, and every pass within
            // kNoteLifetime syncs from it again.
            if (noted_) generations_.push_back({*noted_, now});
            noted_.reset();
            std::erase_if(generations_,
                          [&](const Generation& g) { return now - g.at > kNoteLifetime; });
            for (const Generation& g : generations_)
                from = std::min(from, FrameIdOf(g.earliest, 0));
        }
        // When nothing is noted and no whole pass is due, no sync runs.
        if (from != std::numeric_limits<std::int64_t>::max()) {
            const InfluxSyncResult result = sync.run(from);
            if (result.counts.written > 0) {
                written_ += result.counts.written;
                if (writtenReport_) writtenReport_(written_);
            }
            if (result.ok) {
                if (failing || retrying) say("InfluxDB: writing again to " + writer.shownUrl());
                failing = false;
                retrying = false;
            } else if (!stop_.stopped()) {
                // A failure is said only once until a sync succeeds again.
                if (!failing) say("InfluxDB: " + result.message);
                failing = true;
                {
                    const std::lock_guard lock(mutex_);
                    all_ = true;  // what failed is looked at again whole
                }
                // Waits retryMaxSeconds before the next attempt; a false result from waitFor ends
                // the thread.
                if (!stop_.waitFor(settings_.options.retryMaxSeconds)) return;
                continue;
            }
        }
        if (last || stop_.stopped()) return;
        // Waits up to the interval, or until noteBeacon, noteAll or stop wakes the loop.
        stop_.waitForWake(std::chrono::duration<double>(settings_.interval).count());
        // Batched: what comes within the interval goes in one pass.
        if (!ending_ && !stop_.stopped()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

}  // namespace plovantis
