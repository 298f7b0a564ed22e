#include "archive/Archive.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "archive/ArchiveSummaries.h"
#include "platform/NetworkFileSystem.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

// The view's times: the frame id's for the earliest reception, NULL for none.
const std::string kSchemaV1 = R"(
CREATE TABLE stations(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE sources(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE frames(id INTEGER PRIMARY KEY, station INTEGER NOT NULL, source INTEGER NOT NULL,
                    bytes BLOB NOT NULL);
CREATE TABLE more_receptions(frame INTEGER NOT NULL, station INTEGER NOT NULL,
                             time INTEGER NOT NULL, source INTEGER NOT NULL,
                             PRIMARY KEY(frame, station, time)) WITHOUT ROWID;
CREATE TABLE frame_keys(n INTEGER PRIMARY KEY, keys BLOB NOT NULL);
CREATE VIEW receptions(frame, station, time, source) AS
    SELECT id, station, CASE WHEN id >= )" +
                              std::to_string(kFirstTimedId) + " THEN (id >> " +
                              std::to_string(kSecondShift) + ") - " + std::to_string(kTimeOffset) +
                              R"( END, source FROM frames
    UNION ALL
    SELECT frame, station, CASE WHEN time <> )" +
                              std::to_string(kNoTime) +
                              R"( THEN time END, source FROM more_receptions;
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

// A table of ours with the columns this program reads, and the version that brought it.
struct KnownTable {
    const char* name;
    std::vector<std::string> columns;  // empty: only its presence is checked
    std::int64_t since;
};

// Later versions may reshape a table's columns (the summaries): those are checked by presence.
const std::vector<KnownTable>& KnownTables() {
    static const std::vector<KnownTable> tables = {
        {"stations", {"id", "name"}, 1},
        {"sources", {"id", "name"}, 1},
        {"frames", {"id", "station", "source", "bytes"}, 1},
        {"more_receptions", {"frame", "station", "time", "source"}, 1},
        {"frame_keys", {"n", "keys"}, 1},
        {"receptions", {"frame", "station", "time", "source"}, 1},
        {"summaries", {}, 2},
        {"upload_queue", {"id", "key", "bytes", "time", "state", "answer"}, 3},
        {"upload_queue", {"claim_pid", "claim_token", "claim_time"}, 5},
        {"influx_destinations",
         {"id", "url", "target", "measurement", "unsure_first", "unsure_last"},
         6},
        {"influx_points", {"destination", "frame", "station", "bytes_check"}, 6},
    };
    return tables;
}

// Whether the file holds our archive at this version: our tables with our columns, read from
// the schema alone (nothing is written). user_version alone says nothing: any program sets it.
bool IsOurSchema(sqlite3* db, std::int64_t version) {
    for (const KnownTable& table : KnownTables()) {
        if (table.since > version) continue;
        Statement s(db, "SELECT name FROM pragma_table_info(?1)");
        if (!s.ok()) return false;
        const std::string name(table.name);
        s.bind(1, name);
        std::vector<std::string> columns;
        while (s.step() == SQLITE_ROW) columns.push_back(s.text(0));
        if (columns.empty()) return false;
        for (const std::string& column : table.columns) {
            if (std::find(columns.begin(), columns.end(), column) == columns.end()) return false;
        }
    }
    return true;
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
    // No memory statistics: they take a global lock on every allocation. Only possible before
    // SQLite starts, which the first Open does.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)configured;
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
    if (archive->prepare(options, reason)) return archive;
    if (!options.readOnly || !archive->cannotShareReading()) return nullptr;
    archive.reset();
    return OpenImmutable(path, reason, options);
}

// A reader of a WAL archive shares the -shm beside it with the writers; on a read-only medium
// (a CD, a read-only mount, a folder this user may not write) it cannot be made.
bool Archive::cannotShareReading() const {
    const int code = sqlite3_extended_errcode(db_);
    return code == SQLITE_CANTOPEN || code == SQLITE_READONLY_CANTINIT ||
           code == SQLITE_READONLY_RECOVERY || code == SQLITE_READONLY_CANTLOCK ||
           code == SQLITE_READONLY_DIRECTORY;
}

// Nobody can write there either, so the file is read as it stands, without the -shm. Changes
// still in a -wal would be missed: such an archive is refused with the way out.
std::unique_ptr<Archive> Archive::OpenImmutable(const std::string& path, std::string& reason,
                                                const ArchiveOptions& options) {
    std::error_code ec;
    if (std::filesystem::file_size(PathFromUtf8(path + "-wal"), ec) > 0 && !ec) {
        reason = "the archive " + path +
                 " cannot be read here: it is on a read-only medium and its last changes are "
                 "still in " +
                 path + "-wal (copy both files to a writable disk and read the copy)";
        return nullptr;
    }
    std::string uri = "file:";
    for (const char c : path) {
        // What a URI gives a meaning to is escaped; everything else stands as it is.
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(uri.c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK) {
        reason =
            "cannot open the archive " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Archive> archive(new Archive(db, path));
    archive->immutable_ = true;
    if (!archive->prepare(options, reason)) return nullptr;
    return archive;
}

Archive::~Archive() {
    sqlite3_close_v2(db_);
}

void Archive::checkpoint() {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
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
    // A writer that waits looks again every millisecond (SQLite's own handler sleeps up to
    // 100 ms at a time and so misses the moment between another importer's transactions).
    busyTimeoutMs_ = options.busyTimeoutMs;
    sqlite3_busy_handler(
        db_,
        [](void* limit, int count) {
            if (count >= *static_cast<int*>(limit)) return 0;
            sqlite3_sleep(1);
            return 1;
        },
        &busyTimeoutMs_);
    sqlite3_extended_result_codes(db_, 1);
    const auto fail = [&](const std::string& what) {
        reason = "the archive " + path_ + " " + what;
        return false;
    };
    // Read before anything is written: a newer archive must stay exactly as it is. The version
    // and the tables come from one snapshot, since another program may be creating the archive
    // at this moment (a refusal closes the connection, which ends it).
    std::string error;
    exec("BEGIN", error);
    const std::int64_t version = UserVersion(db_);
    if (version < 0) return fail("cannot be read: " + errorText());
    // A newer archive still holds the tables this program knows; a file without them is another
    // program's, whatever number it set.
    if (version > options.schemaVersion && IsOurSchema(db_, options.schemaVersion)) {
        return fail("was written by a newer version of this program (schema " +
                    std::to_string(version) + "; this one knows " +
                    std::to_string(options.schemaVersion) + ") and is left as it is");
    }
    // Recognised before anything is written: another program's file stays byte for byte as it
    // was, its journal mode included.
    if (version > options.schemaVersion ||
        (version == 0 ? TableCount(db_) != 0 : !IsOurSchema(db_, version))) {
        return fail(
            "is an SQLite database but not an archive of this program; it is left as it is");
    }
    exec("COMMIT", error);
    if (options.readOnly) {
        if (version < options.schemaVersion) {
            return fail("is of an older schema; open it for writing once to bring it up to date");
        }
        return true;
    }
    if (sqlite3_db_readonly(db_, "main") == 1) return fail("cannot be written: it is read-only");
    // Large pages: a year of frames is a few hundred MB, and each page costs a write to the
    // journal and one to the file. Only a new, empty file takes it.
    if (version == 0) exec("PRAGMA page_size=32768", error);
    // WAL lets the window and plovantis-decode read and write at once; NORMAL keeps every
    // committed transaction through a crash of the program (not of the machine's power).
    // Turning WAL on needs the file to itself: a program that opens a new archive at the same
    // moment as another one waits until either has done it.
    for (int attempt = 0;; ++attempt) {
        Statement mode(db_, "PRAGMA journal_mode=WAL");
        if (mode.ok() && mode.step() == SQLITE_ROW && mode.text(0) == "wal") break;
        error = errorText();
        if (attempt * 10 >= options.busyTimeoutMs) return fail("cannot be written: " + error);
        sqlite3_sleep(10);
    }
    if (!exec("PRAGMA synchronous=NORMAL", error)) return fail("cannot be written: " + error);
    // A live reception commits every frame, a few 32 KiB pages each: SQLite's own checkpoint
    // (at 1000 pages) let the -wal grow to 32 MB. Checkpointed at a few MB, and cut back to
    // that size after each checkpoint that empties it.
    const std::string walLimits =
        "PRAGMA wal_autocheckpoint=" + std::to_string(kWalCheckpointPages) +
        ";PRAGMA journal_size_limit=" + std::to_string(kWalSizeLimit);
    exec(walLimits.c_str(), error);
    exec("PRAGMA cache_size=-16384", error);
    if (version == 0) {
        // A new archive starts at the first schema and goes up through the upgrades.
        const std::string sql = "BEGIN IMMEDIATE;" + kSchemaV1 + "PRAGMA user_version=1;COMMIT;";
        // Another program may have created it in the meantime: then its schema stands.
        if (!exec(sql.c_str(), error)) {
            exec("ROLLBACK", reason);
            if (UserVersion(db_) == 0) return fail("cannot be written: " + error);
        }
    }
    // The given steps first (a test's), then this build's own.
    static const std::vector<SchemaUpgrade> kNone;
    const std::vector<SchemaUpgrade>& given = options.upgrades ? *options.upgrades : kNone;
    const auto stepFrom = [&given](std::int64_t at) -> const SchemaUpgrade* {
        for (const std::vector<SchemaUpgrade>* list : {&given, &ArchiveUpgrades()}) {
            const auto found = std::find_if(list->begin(), list->end(),
                                            [at](const SchemaUpgrade& u) { return u.from == at; });
            if (found != list->end()) return &*found;
        }
        return nullptr;
    };
    for (std::int64_t at = UserVersion(db_); at >= 0 && at < options.schemaVersion;
         at = UserVersion(db_)) {
        const SchemaUpgrade* upgrade = stepFrom(at);
        if (upgrade == nullptr) {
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
    // The ids are the order: without from, the frames without a time come first.
    Statement s(db_, "SELECT id, bytes FROM frames WHERE id >= ?1 AND id <= ?2 ORDER BY id");
    bool ok = s.ok();
    if (ok) {
        s.bind(1, from ? FrameIdOf(*from, 0) : std::numeric_limits<std::int64_t>::min());
        s.bind(2, to ? FrameIdOf(*to + 1, 0) - 1 : std::numeric_limits<std::int64_t>::max());
        int rc = SQLITE_ROW;
        while ((rc = s.step()) == SQLITE_ROW) {
            const std::span<const std::uint8_t> bytes = s.blob(1);
            if (ArchivedFrameKindOf(bytes.size()) == FrameKind::Beacon)
                sink(TimeOfFrameId(s.integer(0)), bytes);
        }
        ok = rc == SQLITE_DONE;
    }
    if (!ok) reason = errorText();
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
    // Both kinds of reception in time order, merged as they are read: memory for the passes
    // only, however many receptions a year holds.
    Statement first(db_,
                    "SELECT station, id, length(bytes) FROM frames WHERE id >= ?1 ORDER BY id");
    Statement more(db_,
                   "SELECT m.station, m.time, length(f.bytes) FROM more_receptions m "
                   "JOIN frames f ON f.id = m.frame WHERE m.time <> ?1 ORDER BY m.time");
    std::vector<Pass> passes;
    std::vector<std::size_t> open;  // by station id: 1 + the index of its latest pass
    bool ok = first.ok() && more.ok();
    if (ok) {
        first.bind(1, kFirstTimedId);
        more.bind(1, kNoTime);
        int rcFirst = first.step();
        int rcMore = more.step();
        while (rcFirst == SQLITE_ROW || rcMore == SQLITE_ROW) {
            const bool takeFirst =
                rcFirst == SQLITE_ROW &&
                (rcMore != SQLITE_ROW || *TimeOfFrameId(first.integer(1)) <= more.integer(1));
            Statement& row = takeFirst ? first : more;
            const std::int64_t station = row.integer(0);
            const std::int64_t time = takeFirst ? *TimeOfFrameId(row.integer(1)) : row.integer(1);
            const bool beacon =
                ArchivedFrameKindOf(static_cast<std::size_t>(row.integer(2))) == FrameKind::Beacon;
            (takeFirst ? rcFirst : rcMore) = row.step();
            const auto at = static_cast<std::size_t>(station);
            if (open.size() <= at) open.resize(at + 1, 0);
            if (open[at] == 0 || time - passes[open[at] - 1].end >= kPassGapSeconds) {
                passes.push_back({time, time, 0, at < names.size() ? names[at] : std::string()});
                open[at] = passes.size();
            }
            Pass& pass = passes[open[at] - 1];
            pass.end = time;
            pass.beacons += beacon ? 1 : 0;
        }
        ok = rcFirst == SQLITE_DONE && rcMore == SQLITE_DONE;
    }
    if (!ok) reason = errorText();
    exec("COMMIT", ignored);
    if (!ok) return std::nullopt;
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

std::int64_t Archive::frameCount() {
    Statement s(db_, "SELECT count(*) FROM frames");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

std::int64_t Archive::receptionCount() {
    Statement s(db_,
                "SELECT (SELECT count(*) FROM frames) + (SELECT count(*) FROM more_receptions)");
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

}  // namespace plovantis
