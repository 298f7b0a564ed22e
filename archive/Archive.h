#pragma once
// The station archive: every frame of the satellite from every road in, kept once, with every
// reception of it (station, time, source), in one SQLite file.
// In:  frames through ArchiveImport (archive/ArchiveImport.h), which the readers feed as a tap.
// Out: the beacons in order of reception time (the CSV of --all), the passes per station, a
//      consistent copy, and the removal of one source's receptions.
//
// Schema, PRAGMA user_version 1 (WAL journal), and what later versions add (ArchiveUpgrades):
//   stations(id INTEGER PRIMARY KEY, name TEXT UNIQUE)   who heard a frame ("local", a SatNOGS
//   sources(id INTEGER PRIMARY KEY, name TEXT UNIQUE)    station); where it came from (path, link)
//   frames(id INTEGER PRIMARY KEY, station, source, bytes BLOB)
//       one row per distinct frame: its AX.25 bytes without the KISS command byte, and its
//       earliest reception (the first one archived while none has a time). The id is that
//       reception's time and order (FrameIdOf): the table in id order is the archive in order of
//       reception time, ties in the order archived, frames without a time first. So the export
//       is one range of the table, and a year's capture in time order is appended at its end.
//   more_receptions(frame, station, time, source) WITHOUT ROWID, PRIMARY KEY(frame, station,
//       time): every other reception (another station, another time); time kNoTime for none.
//   receptions (a view): all of them, (frame, station, time or NULL, source).
//   frame_keys(n INTEGER PRIMARY KEY, keys BLOB)
//       (FrameKey, id) pairs of the frames archived, 16 bytes each (both little-endian), one row
//       per import transaction. Importers keep them in memory to find a frame by its bytes
//       without an index on the bytes (a random-order index costs a page write per frame);
//       every hit is checked against the stored bytes, so a pair left by a frame that moved or
//       was forgotten is harmless.
//   frame_index(key, id) WITHOUT ROWID, PRIMARY KEY(key, id): the pairs of the frame_keys rows
//       up to the one named by its row with key 0, sorted by key, so that an import finds a
//       frame by its key without holding every key in memory. Made and filled from frame_keys
//       by the imports (ArchiveImport), a table's worth of pairs at a time, and never needed
//       to read the archive: a build that does not know it still writes frame_keys, and the
//       pairs it adds are merged by the next import that does. It needs no schema version.
//   summaries(width, bucket, first, last, count, channels) WITHOUT ROWID (schema 2): per time
//       bucket, the beacons' channel extremes and sums for the history window; written by every
//       writer in the transaction that changes the frames (archive/ArchiveSummaries.h).
//   upload_queue (schema 3): the frames our station gives to the network (archive/UploadQueue.h)
//       with the senders' claims (schema 5)
//   schema 4 stores the summaries' channels compactly (same table, smaller rows).
// A reception is its frame, station and time; the first source that brought it stays.
// Upgrades: an older user_version is brought up step by step, each step in bounded
// transactions that can be cut anywhere and started again; a newer one is refused untouched.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decoding/Channels.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plovantis {

inline constexpr int kArchiveSchemaVersion = 5;
// A reception without a time, in more_receptions.time.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
// Frame ids: frames without a time get 1, 2, ... in the order archived; a frame with a time t
// (UTC seconds, years 0000 to 9999) gets (t + 2^36) * 2^20 + its place among that second's
// frames, all above the first.
inline constexpr int kSecondShift = 20;
inline constexpr std::int64_t kTimeOffset = std::int64_t{1} << 36;
inline constexpr std::int64_t kEarliestFrameTime = -62167219200;  // 0000-01-01 00:00:00
inline constexpr std::int64_t FrameIdOf(std::int64_t time, std::int64_t place) {
    return ((time + kTimeOffset) << kSecondShift) + place;
}
inline constexpr std::int64_t kFirstTimedId = FrameIdOf(kEarliestFrameTime, 0);
// The time a frame id stands for; none for a frame without a time.
inline constexpr std::optional<std::int64_t> TimeOfFrameId(std::int64_t id) {
    if (id < kFirstTimedId) return std::nullopt;
    return (id >> kSecondShift) - kTimeOffset;
}
// The archive keeps a frame's AX.25 bytes without the command byte.
inline constexpr std::size_t kArchivedBeaconBytes = kBeaconLength - kCommandBytes;
inline constexpr std::size_t kArchivedExtendedBytes = kExtendedBeaconLength - kCommandBytes;
static_assert(kArchivedBeaconBytes + kCommandBytes == kBeaconLength);
// What an archived frame of this many bytes is.
constexpr FrameKind ArchivedFrameKindOf(std::size_t bytes) {
    return FrameKindOf(bytes + kCommandBytes);
}
// The longest a bulk change (an import, --forget) holds the write lock in one transaction.
inline constexpr std::chrono::milliseconds kBulkTransactionTime{250};
// The -wal is checkpointed once it holds this many pages (4 MiB at the archive's 32 KiB pages),
// and cut back to at most kWalSizeLimit bytes once a checkpoint has emptied it.
inline constexpr int kWalCheckpointPages = 128;
inline constexpr std::int64_t kWalSizeLimit = 4 * 1024 * 1024;
// Receptions of one station less than this far apart are one pass.
inline constexpr std::int64_t kPassGapSeconds = 20 * 60;

// The 64-bit key of a frame's bytes.
std::uint64_t FrameKey(std::span<const std::uint8_t> bytes);

// A prepared statement, finalized with its scope.
class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::optional<std::int64_t> value);  // NULL for none
    Statement& bind(int index, std::span<const std::uint8_t> blob);
    Statement& bind(int index, const std::string& text);
    // Text and blobs are bound without a copy and read at step(): a temporary would be gone.
    Statement& bind(int index, std::string&& text) = delete;
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    void reset();
    std::int64_t integer(int column) const;
    bool isNull(int column) const;
    std::span<const std::uint8_t> blob(int column) const;
    std::string text(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// One upgrade of the schema from `from` to from + 1: each call does a bounded part of the work
// inside a transaction the caller opened, and says whether the upgrade is complete. A step cut
// off by a kill is rolled back and simply called again.
struct SchemaUpgrade {
    enum class Progress { More, Done, Failed };
    int from = 0;
    std::function<Progress(sqlite3* db)> step;
};

// The upgrades from schema 1 to kArchiveSchemaVersion, one per version
// (archive/ArchiveUpgrades.cpp).
const std::vector<SchemaUpgrade>& ArchiveUpgrades();

struct ArchiveOptions {
    bool readOnly = false;      // export, passes, backup: nothing is written
    int busyTimeoutMs = 10000;  // how long a writer waits for another one
    // The schema this build writes, and steps to it beyond ArchiveUpgrades() (tests give
    // their own, which are looked at first).
    int schemaVersion = kArchiveSchemaVersion;
    const std::vector<SchemaUpgrade>* upgrades = nullptr;
};

struct Pass {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t beacons = 0;
    std::string station;
    friend bool operator==(const Pass&, const Pass&) = default;
};

struct ForgetCounts {
    bool found = false;  // the archive had the source
    std::int64_t receptions = 0;
    std::int64_t frames = 0;
};

// A beacon as the export gives it: its reception time (none: no reception had one) and its
// 90 AX.25 bytes.
using ArchivedBeaconSink =
    std::function<void(std::optional<std::int64_t> time, std::span<const std::uint8_t> bytes)>;

class Archive {
  public:
    // The archive at path, created when missing (not in read-only mode). nullptr and the
    // reason when it can't be used: not an archive, a newer schema, a network file system, ...
    static std::unique_ptr<Archive> Open(const std::string& path, std::string& reason,
                                         const ArchiveOptions& options = {});
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    sqlite3* db() const { return db_; }
    const std::string& path() const { return path_; }
    // Opened read-only on a medium nobody can write (no -shm could be made): read as the file
    // stands. Callers say so.
    bool readAsItStands() const { return immutable_; }
    // The connection's last error as text.
    std::string errorText() const;
    // How long a writer waits for another one from now on; the one before.
    int setBusyTimeout(int milliseconds) { return std::exchange(busyTimeoutMs_, milliseconds); }
    // Runs SQL without results; false and the reason when it fails.
    bool exec(const char* sql, std::string& reason);

    // Every archived beacon whose reception time is in [from, to] (both ends inclusive), in
    // order of reception time, ties in the order first archived; without from, the beacons
    // without a time come first. False and the reason when the archive could not be read.
    bool exportBeacons(std::optional<std::int64_t> from, std::optional<std::int64_t> to,
                       const ArchivedBeaconSink& sink, std::string& reason);
    // Every station's passes, oldest first.
    std::optional<std::vector<Pass>> passes(std::string& reason);
    // A consistent copy of the whole archive at copyPath (SQLite's online backup).
    bool backup(const std::string& copyPath, std::string& reason);
    // Moves what the -wal holds into the archive and empties the -wal file (best effort: a
    // reader in the way leaves it for the next checkpoint).
    void checkpoint();
    // Removes every reception from the source and the frames left without any, and takes the
    // frames no longer received by their station out of the upload queue's waiting rows (those
    // sent stay sent). Works in transactions of at most kBulkTransactionTime each, so a live
    // writer waits no longer than that; cut off, it is simply run again
    // (archive/ArchiveForget.cpp).
    std::optional<ForgetCounts> forget(
        const std::string& source, std::string& reason,
        std::chrono::milliseconds transactionTime = kBulkTransactionTime);
    // Frames and receptions held (tests and the window's messages).
    std::int64_t frameCount();
    std::int64_t receptionCount();

  private:
    Archive(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    bool prepare(const ArchiveOptions& options, std::string& reason);
    bool cannotShareReading() const;
    static std::unique_ptr<Archive> OpenImmutable(const std::string& path, std::string& reason,
                                                  const ArchiveOptions& options);

    sqlite3* db_;
    std::string path_;
    int busyTimeoutMs_ = 0;
    bool immutable_ = false;
};

}  // namespace plovantis
