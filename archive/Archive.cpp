#include "archive/Archive.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "input/Utf8Path.h"
#include "platform/NetworkFileSystem.h"

namespace plovantis {

namespace {

constexpr const char* kSchemaV1 = R"(
CREATE TABLE stations(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE sources(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE frames(id INTEGER PRIMARY KEY, time INTEGER, bytes BLOB NOT NULL);
CREATE INDEX frames_by_time ON frames(time);
CREATE TABLE receptions(station INTEGER NOT NULL, time INTEGER NOT NULL, frame INTEGER NOT NULL,
                        source INTEGER NOT NULL, PRIMARY KEY(station, time, frame)) WITHOUT ROWID;
CREATE TABLE frame_keys(first INTEGER PRIMARY KEY, hashes BLOB NOT NULL);
)";

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

std::int64_t UserVersion(sqlite3* db) {
    Statement s(db, "PRAGMA user_version");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

std::int64_t TableCount(sqlite3* db) {
    Statement s(db, "SELECT count(*) FROM sqlite_schema");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

}  // namespace

std::uint64_t FrameKey(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = 0x243F6A8885A308D3ull ^ (bytes.size() * kOdd);
    std::size_t i = 0;
    // Little-endian words, whatever the machine: the keys are stored in the file.
    const auto word = [&bytes](std::size_t at, std::size_t count) {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < count; ++k) w |= std::uint64_t{bytes[at + k]} << (8 * k);
        return w;
    };
    for (; i + 8 <= bytes.size(); i += 8) {
        h = (h ^ Mix(word(i, 8) + kOdd)) * 0x100000001B3ull;
        h = (h << 29) | (h >> 35);
    }
    if (i < bytes.size()) h ^= Mix(word(i, bytes.size() - i) ^ (kOdd >> 3));
    h = Mix(h);
    return h == 0 ? 1 : h;
}

// --- Statement ---

Statement::Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, std::optional<std::int64_t> value) {
    if (value) {
        sqlite3_bind_int64(stmt_, index, *value);
    } else {
        sqlite3_bind_null(stmt_, index);
    }
    return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
    sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    return *this;
}

Statement& Statement::bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
}

int Statement::step() {
    return sqlite3_step(stmt_);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::span<const std::uint8_t> Statement::blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return {data, data ? size : 0};
}

std::string Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
}

// --- Archive ---

std::unique_ptr<Archive> Archive::Open(const std::string& path, std::string& reason,
                                       const ArchiveOptions& options) {
    if (IsOnNetworkFileSystem(path)) {
        reason = "the archive " + path +
                 " is on a network file system; SQLite's WAL journal needs a local disk";
        return nullptr;
    }
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        reason =
            "cannot open the archive " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Archive> archive(new Archive(db, path));
    if (!archive->prepare(options, reason)) return nullptr;
    return archive;
}

Archive::~Archive() {
    sqlite3_close_v2(db_);
}

std::string Archive::errorText() const {
    return sqlite3_errmsg(db_);
}

bool Archive::exec(const char* sql, std::string& reason) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    reason = message ? message : errorText();
    sqlite3_free(message);
    return false;
}

bool Archive::prepare(const ArchiveOptions& options, std::string& reason) {
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    const auto fail = [&](const std::string& what) {
        reason = "the archive " + path_ + " " + what;
        return false;
    };
    // Read before anything is written: a newer archive must stay exactly as it is.
    const std::int64_t version = UserVersion(db_);
    if (version < 0) return fail("cannot be read: " + errorText());
    if (version > options.schemaVersion) {
        return fail("was written by a newer version of this program (schema " +
                    std::to_string(version) + "; this one knows " +
                    std::to_string(options.schemaVersion) + ") and is left as it is");
    }
    if (version == 0 && TableCount(db_) != 0) {
        return fail(
            "is an SQLite database but not an archive of this program; it is left as it is");
    }
    if (options.readOnly) {
        if (version < options.schemaVersion) {
            return fail("is of an older schema; open it for writing once to bring it up to date");
        }
        return true;
    }
    if (sqlite3_db_readonly(db_, "main") == 1) return fail("cannot be written: it is read-only");
    std::string error;
    // WAL lets the window and plovantis-decode read and write at once; NORMAL keeps every
    // committed transaction through a crash of the program (not of the machine's power).
    if (!exec("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=NORMAL", error)) {
        return fail("cannot be written: " + error);
    }
    exec("PRAGMA cache_size=-16384", error);
    if (version == 0) {
        std::string sql = std::string("BEGIN IMMEDIATE;") + kSchemaV1 +
                          "PRAGMA user_version=" + std::to_string(options.schemaVersion) +
                          ";COMMIT;";
        if (options.schemaVersion != kArchiveSchemaVersion) {
            // Tests of upgrades start from the first schema and go up from there.
            sql = std::string("BEGIN IMMEDIATE;") + kSchemaV1 + "PRAGMA user_version=1;COMMIT;";
        }
        // Another program may have created it in the meantime: then its schema stands.
        if (!exec(sql.c_str(), error)) {
            exec("ROLLBACK", reason);
            if (UserVersion(db_) == 0) return fail("cannot be written: " + error);
        }
    }
    static const std::vector<SchemaUpgrade> kNoUpgrades;
    const std::vector<SchemaUpgrade>& upgrades = options.upgrades ? *options.upgrades : kNoUpgrades;
    for (std::int64_t at = UserVersion(db_); at >= 0 && at < options.schemaVersion;
         at = UserVersion(db_)) {
        const auto upgrade = std::find_if(upgrades.begin(), upgrades.end(),
                                          [at](const SchemaUpgrade& u) { return u.from == at; });
        if (upgrade == upgrades.end()) {
            return fail("has schema " + std::to_string(at) + ", which this program cannot upgrade");
        }
        if (!exec("BEGIN IMMEDIATE", error)) return fail("cannot be upgraded: " + error);
        // Another program may have finished this step while we waited for the lock.
        if (UserVersion(db_) != at) {
            exec("COMMIT", error);
            continue;
        }
        const SchemaUpgrade::Progress progress = upgrade->step(db_);
        if (progress == SchemaUpgrade::Progress::Failed) {
            const std::string why = errorText();
            exec("ROLLBACK", error);
            return fail("cannot be upgraded: " + why);
        }
        if (progress == SchemaUpgrade::Progress::Done) {
            const std::string bump = "PRAGMA user_version=" + std::to_string(at + 1);
            if (!exec(bump.c_str(), error)) {
                exec("ROLLBACK", error);
                return fail("cannot be upgraded: " + error);
            }
        }
        if (!exec("COMMIT", error)) {
            exec("ROLLBACK", reason);
            return fail("cannot be upgraded: " + error);
        }
    }
    return true;
}

bool Archive::exportBeacons(std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                            const ArchivedBeaconSink& sink, std::string& reason) {
    // One read transaction: a consistent picture while others write.
    if (!exec("BEGIN", reason)) return false;
    bool ok = true;
    const auto emit = [&](Statement& s) {
        int rc = SQLITE_ROW;
        while ((rc = s.step()) == SQLITE_ROW) {
            const std::span<const std::uint8_t> bytes = s.blob(1);
            if (bytes.size() != kArchivedBeaconBytes) continue;
            sink(s.isNull(0) ? std::nullopt : std::optional<std::int64_t>(s.integer(0)), bytes);
        }
        if (rc != SQLITE_DONE) {
            reason = errorText();
            ok = false;
        }
    };
    if (!from) {
        Statement untimed(db_, "SELECT time, bytes FROM frames WHERE time IS NULL ORDER BY id");
        if (!untimed.ok()) ok = false, reason = errorText();
        if (ok) emit(untimed);
    }
    if (ok) {
        Statement timed(db_,
                        "SELECT time, bytes FROM frames WHERE time >= ?1 AND time <= ?2 "
                        "ORDER BY time, id");
        if (!timed.ok()) {
            ok = false;
            reason = errorText();
        } else {
            timed.bind(1, from.value_or(std::numeric_limits<std::int64_t>::min()));
            timed.bind(2, to.value_or(std::numeric_limits<std::int64_t>::max()));
            emit(timed);
        }
    }
    std::string ignored;
    exec("COMMIT", ignored);
    return ok;
}

std::optional<std::vector<Pass>> Archive::passes(std::string& reason) {
    std::string ignored;
    if (!exec("BEGIN", reason)) return std::nullopt;
    std::vector<std::string> names;
    {
        Statement s(db_, "SELECT id, name FROM stations");
        while (s.ok() && s.step() == SQLITE_ROW) {
            const auto id = static_cast<std::size_t>(s.integer(0));
            if (names.size() <= id) names.resize(id + 1);
            names[id] = s.text(1);
        }
    }
    Statement s(db_,
                "SELECT r.station, r.time, length(f.bytes) FROM receptions r "
                "JOIN frames f ON f.id = r.frame WHERE r.time > ?1 ORDER BY r.station, r.time");
    if (!s.ok()) {
        reason = errorText();
        exec("COMMIT", ignored);
        return std::nullopt;
    }
    s.bind(1, kNoTime);
    std::vector<Pass> passes;
    std::int64_t station = -1;
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        const std::int64_t id = s.integer(0);
        const std::int64_t time = s.integer(1);
        const bool beacon = s.integer(2) == static_cast<std::int64_t>(kArchivedBeaconBytes);
        if (passes.empty() || id != station || time - passes.back().end >= kPassGapSeconds) {
            const auto at = static_cast<std::size_t>(id);
            passes.push_back({time, time, 0, at < names.size() ? names[at] : std::string()});
            station = id;
        }
        passes.back().end = time;
        passes.back().beacons += beacon ? 1 : 0;
    }
    if (rc != SQLITE_DONE) reason = errorText();
    exec("COMMIT", ignored);
    if (rc != SQLITE_DONE) return std::nullopt;
    std::stable_sort(passes.begin(), passes.end(), [](const Pass& a, const Pass& b) {
        return a.start != b.start ? a.start < b.start : a.station < b.station;
    });
    return passes;
}

bool Archive::backup(const std::string& copyPath, std::string& reason) {
    std::error_code ec;
    if (std::filesystem::equivalent(PathFromUtf8(copyPath), PathFromUtf8(path_), ec)) {
        reason = "the copy would be the archive itself";
        return false;
    }
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(copyPath.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        reason = copy ? sqlite3_errmsg(copy) : "out of memory";
        sqlite3_close(copy);
        return false;
    }
    sqlite3_busy_timeout(copy, 10000);
    sqlite3_backup* job = sqlite3_backup_init(copy, "main", db_, "main");
    if (job == nullptr) {
        reason = sqlite3_errmsg(copy);
        sqlite3_close(copy);
        return false;
    }
    // All pages in one step: the copy is of one moment, however much others write meanwhile.
    const int rc = sqlite3_backup_step(job, -1);
    sqlite3_backup_finish(job);
    const bool ok = rc == SQLITE_DONE;
    if (!ok) reason = sqlite3_errstr(rc);
    if (sqlite3_close(copy) != SQLITE_OK && ok) {
        reason = "cannot close the copy";
        return false;
    }
    return ok;
}

std::optional<ForgetCounts> Archive::forget(const std::string& source, std::string& reason) {
    std::string error;
    if (!exec("BEGIN IMMEDIATE", reason)) return std::nullopt;
    const auto failed = [&]() -> std::optional<ForgetCounts> {
        reason = errorText();
        exec("ROLLBACK", error);
        return std::nullopt;
    };
    ForgetCounts counts;
    std::int64_t sourceId = -1;
    {
        Statement s(db_, "SELECT id FROM sources WHERE name = ?1");
        if (!s.ok()) return failed();
        s.bind(1, source);
        if (s.step() == SQLITE_ROW) sourceId = s.integer(0);
    }
    if (sourceId < 0) {
        exec("COMMIT", error);
        return counts;
    }
    // Which frames the source touched, and for each the earliest time of its other receptions
    // (kNoTime: others without a time; absent: no others).
    std::int64_t frameEnd = 0;
    {
        Statement s(db_, "SELECT coalesce(max(id), 0) + 1 FROM frames");
        if (!s.ok() || s.step() != SQLITE_ROW) return failed();
        frameEnd = s.integer(0);
    }
    enum : std::uint8_t { kUntouched = 0, kTouched = 1 };
    std::vector<std::uint8_t> state(static_cast<std::size_t>(frameEnd), kUntouched);
    std::vector<std::int64_t> earliest(static_cast<std::size_t>(frameEnd), kNoTime);
    std::vector<std::uint8_t> hasOthers(static_cast<std::size_t>(frameEnd), 0);
    {
        Statement s(db_, "SELECT frame, time, source FROM receptions");
        if (!s.ok()) return failed();
        int rc = SQLITE_ROW;
        while ((rc = s.step()) == SQLITE_ROW) {
            const auto frame = static_cast<std::size_t>(s.integer(0));
            if (frame >= state.size()) continue;
            if (s.integer(2) == sourceId) {
                state[frame] |= kTouched;
                ++counts.receptions;
                continue;
            }
            const std::int64_t time = s.integer(1);
            if (time != kNoTime && (earliest[frame] == kNoTime || time < earliest[frame])) {
                earliest[frame] = time;
            }
            hasOthers[frame] = 1;
        }
        if (rc != SQLITE_DONE) return failed();
    }
    {
        Statement s(db_, "DELETE FROM receptions WHERE source = ?1");
        if (!s.ok() || s.bind(1, sourceId).step() != SQLITE_DONE) return failed();
    }
    Statement drop(db_, "DELETE FROM frames WHERE id = ?1");
    Statement retime(db_, "UPDATE frames SET time = ?2 WHERE id = ?1");
    if (!drop.ok() || !retime.ok()) return failed();
    std::vector<std::int64_t> dropped;
    for (std::size_t id = 0; id < state.size(); ++id) {
        if ((state[id] & kTouched) == 0) continue;
        if (hasOthers[id] == 0) {
            drop.bind(1, static_cast<std::int64_t>(id));
            if (drop.step() != SQLITE_DONE) return failed();
            drop.reset();
            dropped.push_back(static_cast<std::int64_t>(id));
            continue;
        }
        retime.bind(1, static_cast<std::int64_t>(id));
        retime.bind(
            2, earliest[id] == kNoTime ? std::nullopt : std::optional<std::int64_t>(earliest[id]));
        if (retime.step() != SQLITE_DONE) return failed();
        retime.reset();
    }
    counts.frames = static_cast<std::int64_t>(dropped.size());
    // A forgotten frame's key becomes 0; its id is never given again.
    if (!dropped.empty()) {
        Statement blocks(db_, "SELECT first, hashes FROM frame_keys ORDER BY first");
        Statement rewrite(db_, "UPDATE frame_keys SET hashes = ?2 WHERE first = ?1");
        if (!blocks.ok() || !rewrite.ok()) return failed();
        std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> changed;
        auto next = dropped.begin();
        int rc = SQLITE_ROW;
        while (next != dropped.end() && (rc = blocks.step()) == SQLITE_ROW) {
            const std::int64_t first = blocks.integer(0);
            const std::span<const std::uint8_t> hashes = blocks.blob(1);
            const std::int64_t end = first + static_cast<std::int64_t>(hashes.size() / 8);
            while (next != dropped.end() && *next < first) ++next;
            if (next == dropped.end() || *next >= end) continue;
            std::vector<std::uint8_t> copy(hashes.begin(), hashes.end());
            for (; next != dropped.end() && *next < end; ++next) {
                std::memset(copy.data() + 8 * (*next - first), 0, 8);
            }
            changed.emplace_back(first, std::move(copy));
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed();
        blocks.reset();
        for (const auto& [first, hashes] : changed) {
            rewrite.bind(1, first);
            rewrite.bind(2, std::span<const std::uint8_t>(hashes));
            if (rewrite.step() != SQLITE_DONE) return failed();
            rewrite.reset();
        }
    }
    {
        Statement s(db_, "DELETE FROM sources WHERE id = ?1");
        if (!s.ok() || s.bind(1, sourceId).step() != SQLITE_DONE) return failed();
    }
    if (!exec("COMMIT", reason)) {
        exec("ROLLBACK", error);
        return std::nullopt;
    }
    return counts;
}

std::int64_t Archive::frameCount() {
    Statement s(db_, "SELECT count(*) FROM frames");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

std::int64_t Archive::receptionCount() {
    Statement s(db_, "SELECT count(*) FROM receptions");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

}  // namespace plovantis
