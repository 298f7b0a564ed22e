#pragma once
// Frames into the archive: the tap that the readers feed (input/FrameTap.h).
// In:  per source, every data frame as read, with its time and station.
// Out: in the archive, each frame of the satellite once (beacons and extended beacons) and each
//      reception once (frame, station, time; the first source stays), the time buckets'
//      summaries of the beacons in the same transactions, committed in bounded
//      transactions (at most kImportTransactionFrames frames or kImportTransactionTime of
//      work), or one transaction per frame for live reception. Counts per source and in all.
// The first failure (disk full, locked too long, read-only) ends the archiving of this import;
// what was committed stays, and error() says why. The reading itself goes on: a load never
// stops for the archive.
// A live import instead keeps each frame it could not write in memory (at most kLiveHeldFrames)
// and tries again about once a second (with the next frame, or tick()); beyond that bound it
// keeps none and reads the captures of the reception (capturing()) into the archive again once
// it can be written. Each failure and each recovery is said at once (ImportSettings::notice);
// what is still missing at the end is its error().
// Memory: bounded whatever the archive holds. A frame is found by its key (FrameKey): the keys
// of the last frame_keys rows are in a table in memory (at most kKeyTableSlots slots of 12
// bytes); the rest are in frame_index, sorted by key, which an import merges them into in bulk
// once that table is full (a random-order index written frame by frame costs a page write per
// frame; merged a table at a time, a page holds many). A fixed-size filter of the indexed keys
// (kKeyFilterBytes, made once the index holds any) answers for nearly every new frame without a
// read; a frame the archive has in time order is found in the frames read ahead.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/Archive.h"
#include "archive/ArchiveSummaries.h"
#include "archive/UploadQueue.h"
#include "input/FrameTap.h"

namespace plovantis {

inline constexpr std::int64_t kImportTransactionFrames = 100000;
// Live: the frames kept in memory while the archive can't be written (about 150 bytes each).
inline constexpr std::size_t kLiveHeldFrames = 10000;
inline constexpr std::chrono::milliseconds kLiveRetryInterval{1000};
// Live: how long a frame's write waits for another writer before the frame is held instead (a
// bulk writer's transactions are far shorter); the reception never waits longer.
inline constexpr int kLiveBusyTimeoutMs = 1000;
inline constexpr std::chrono::milliseconds kImportTransactionTime = kBulkTransactionTime;
// The in-memory key table's largest size (24 MiB), and the filter of the indexed keys (8 MiB).
inline constexpr std::size_t kKeyTableSlots = std::size_t{1} << 21;
inline constexpr std::size_t kKeyFilterBytes = std::size_t{8} << 20;

struct ImportSettings {
    std::string station = "local";     // our own station's name
    std::string satelliteCall;         // when set, only frames from call signs starting with it
    bool transactionPerFrame = false;  // live reception: each frame committed at once
    // Our own station's frames with a time (those heard without a station's name) also go into
    // the upload queue, in the transaction that archives them, unless they were ever queued.
    bool queueUpload = false;
    // Live: each failure of the archive's writes and each recovery, said at once.
    std::function<void(const std::string&)> notice;
    // The largest key table (a power of two); tests make it small to reach the index early.
    std::size_t keyTableSlots = kKeyTableSlots;
};

struct ImportCounts {
    std::int64_t beacons = 0;     // beacons read (every reception)
    std::int64_t newBeacons = 0;  // beacons not in the archive before
    std::int64_t extendedBeacons = 0;
    std::int64_t newExtendedBeacons = 0;
    std::int64_t withoutTime = 0;  // receptions kept without a time
    std::int64_t newReceptions = 0;
    std::int64_t otherFrames = 0;  // not the satellite's: counted, not stored
    std::int64_t queued = 0;       // put into the upload queue
    bool readWhole = true;         // the source was read to its end
};

// The AX.25 source call sign of a data frame (KISS command byte first), without its padding.
std::string SourceCallSign(std::span<const std::uint8_t> kept);

class ArchiveImport final : public FrameTap {
  public:
    ArchiveImport(Archive& archive, ImportSettings settings);
    ~ArchiveImport() override;
    ArchiveImport(const ArchiveImport&) = delete;
    ArchiveImport& operator=(const ArchiveImport&) = delete;

    void beginSource(std::string_view source) override;
    void heard(const HeardFrame& frame) override;
    void endSource(bool readWhole) override;
    // A live import takes a capture read again in bounded transactions, not one per frame.
    void rereading(bool on) override;
    void capturing(std::string_view capturePath) override;
    // Live: tries again what waits, at most once per kLiveRetryInterval.
    void tick() override;
    // Live: frames that wait in memory for the archive, and whether more were heard than that
    // (the captures are then read again).
    std::size_t heldFrames() const { return held_.size(); }
    bool behind() const { return !held_.empty() || overflowed_; }

    // Whether the frames that follow are queued for upload (ImportSettings::queueUpload).
    void setQueueUpload(bool on) { settings_.queueUpload = on; }
    bool queuesUpload() const { return settings_.queueUpload; }

    // Commits what is pending. False once anything failed.
    bool finish();
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Of the current (or last) source, and of the whole import.
    const ImportCounts& sourceCounts() const { return source_; }
    const ImportCounts& totalCounts() const { return total_; }

  private:
    // Frame keys to frame ids: open addressing, linear probing, at most 3/4 full. A slot holds
    // the key's high half (0: free; a key whose high half is 0 is taken as 1) and the id.
    class KeyTable {
      public:
        // Room for `more` keys without passing 3/4 full.
        bool hasRoom(std::size_t more) const;
        // Emptied and its memory released.
        void clear();
        // Emptied, sized for this many keys.
        void reserve(std::size_t keys);
        // Needs hasRoom(1).
        void add(std::uint64_t key, std::int64_t id);
        // Calls visit(id) for each id whose key may be this one, until it returns true.
        template <typename Visit>
        bool find(std::uint64_t key, Visit visit) const;
        // Keys this size holds at most (3/4 of the slots).
        static std::size_t capacity(std::size_t size) { return size / 4 * 3; }
        std::size_t count() const { return count_; }
        bool empty() const { return prints_.empty(); }

      private:
        std::vector<std::uint32_t> prints_;
        std::vector<std::int64_t> ids_;
        std::size_t count_ = 0;
    };
    // Whether a key may be among the indexed ones: never wrong about a key it says is not.
    class KeyFilter {
      public:
        bool empty() const { return bits_.empty(); }
        void add(std::uint64_t key);
        bool mayHold(std::uint64_t key) const;

      private:
        std::vector<std::uint64_t> bits_;
    };
    struct Found {
        std::int64_t id = 0;
        std::int64_t station = 0;
        std::int64_t source = 0;
    };

    // Live reception's side: a frame stored in its own transaction, or held.
    struct Held {
        std::vector<std::uint8_t> kept;
        std::uint64_t length = 0;
        std::optional<std::int64_t> time;
        std::string station;
        std::string source;
    };
    void heardLive(const HeardFrame& frame);
    bool store(const HeardFrame& frame);
    void hold(const HeardFrame& frame);
    // Clears a failure's state so that the next write starts afresh.
    void recover();
    bool retry(bool now);
    bool writeHeld();
    bool rereadCaptures();
    void say(const std::string& text) const;

    bool begin();
    bool commit();
    std::optional<bool> catchUp();
    // Prepares the statements of frame_index; false when it does not exist (yet).
    bool prepareIndex();
    std::optional<std::size_t> pairsSince(std::int64_t since);
    bool readKeys(std::int64_t since);
    bool rebuildKeys(std::size_t more);
    // The frame_keys rows up to this n are in frame_index; 0 when there is none. Needs a
    // transaction.
    std::optional<std::int64_t> indexedUpTo();
    // Adds the keys of the frame_keys rows in (from, to] to the filter.
    bool filterKeys(std::int64_t from, std::int64_t to);
    // Merges the frame_keys rows not in frame_index yet into it (at most a key table's worth at
    // a time), in transactions of their own; outside this import's transaction.
    bool mergeKeys();
    // The ids in frame_index under this key.
    bool indexedIds(std::uint64_t key, std::vector<std::int64_t>& ids);
    std::optional<std::int64_t> idOf(std::unordered_map<std::string, std::int64_t>& ids,
                                     const char* table, std::string_view name);
    void fail(const std::string& what);
    void archive(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> time,
                 std::int64_t station, std::int64_t source, ImportCounts& counts);
    // The frame with these bytes, if archived.
    std::optional<Found> find(std::uint64_t key, std::span<const std::uint8_t> bytes);
    // Inserts a frame row with a new id for the time; 0 when it failed.
    std::int64_t insertFrame(std::optional<std::int64_t> time, std::int64_t station,
                             std::int64_t source, std::span<const std::uint8_t> bytes,
                             std::uint64_t key);
    // Writes the frames insertFrame gave an id to and holds; false when it failed.
    bool writeFrames();
    bool step(Statement& s);
    // The frames table changed within this transaction: what was read ahead may be stale.
    void forgetReadAhead() { aheadFirst_ = 1, aheadLast_ = 0; }

    Archive& archive_;
    ImportSettings settings_;
    std::string error_;
    ImportCounts source_;
    ImportCounts total_;
    std::string sourceName_;
    std::optional<std::int64_t> sourceId_;  // of sourceName_, once looked up
    std::string lastStation_;
    std::optional<std::int64_t> lastStationId_;
    std::unordered_map<std::string, std::int64_t> stationIds_;
    std::unordered_map<std::string, std::int64_t> sourceIds_;

    KeyTable keys_;
    std::int64_t keyBlocksSeen_ = 0;  // frame_keys rows up to this n are in keys_ or indexed
    std::int64_t indexed_ = 0;        // frame_keys rows up to this n are in frame_index
    KeyFilter filter_;                // the keys of frame_index, made once it holds any
    std::vector<std::int64_t> indexedIds_;
    // The next id this import tries for a second (a guess; another writer may have taken it).
    std::int64_t placeSecond_ = 0;
    std::int64_t nextPlace_ = 0;
    std::int64_t nextUntimed_ = 0;  // 0: not looked up in this transaction
    std::int64_t highest_ = 0;      // the highest frame id in the archive, in this transaction
    bool inTransaction_ = false;
    bool rereading_ = false;
    std::int64_t transactionFrames_ = 0;
    std::chrono::steady_clock::time_point transactionStart_;
    std::vector<std::uint8_t> newKeys_;  // (key, id) pairs of this transaction
    SummaryWriter summaries_;            // the time buckets this transaction changes
    // A frame row held in memory, its bytes in a buffer beside the rows.
    struct HeldFrame {
        std::int64_t id;
        std::int64_t station;
        std::int64_t source;
        std::size_t at;  // of its bytes in the buffer
        std::size_t size;
    };
    // Frames read ahead in id order: every frame with an id in [aheadFirst_, aheadLast_]. An
    // import of frames the archive has, in time order, finds them here instead of one read each.
    std::vector<HeldFrame> ahead_;
    std::vector<std::uint64_t> aheadKeys_;  // their keys
    std::vector<std::uint8_t> aheadBytes_;
    std::int64_t aheadFirst_ = 1;
    std::int64_t aheadLast_ = 0;

    // New frames waiting for writeFrames, which writes kInsertRows of them per statement: one
    // statement's cursor stays at the table's end, where each row is an append.
    std::vector<HeldFrame> pending_;
    std::vector<std::uint8_t> pendingBytes_;

    std::optional<UploadQueueWriter> uploads_;  // made when first needed

    // Live.
    std::vector<Held> held_;
    bool overflowed_ = false;
    bool batching_ = false;            // held frames go in one transaction
    std::string capture_;              // the capture being recorded
    std::vector<std::string> reread_;  // captures to read again once the archive can be written
    std::string lastFailure_;
    std::chrono::steady_clock::time_point lastTry_;
    int busyTimeoutBefore_ = -1;
    Statement readAhead_, insertFrames_, insertFrame_, insertMore_, moveMore_, dropFrame_,
        lastInSecond_, highestId_, keysSince_, keysSizeSince_, insertKeys_, keysBetween_,
        indexTable_;
    // Of frame_index, prepared once it exists.
    Statement indexMark_, idsOfKey_, insertIndexed_, insertIndexedRows_, setIndexMark_;
};

}  // namespace plovantis
