#pragma once
// Frames into the archive: the tap that the readers feed (input/FrameTap.h).
// In:  per source, every data frame as read, with its time and station.
// Out: in the archive, each frame of the satellite once (beacons and extended beacons) and each
//      reception once (frame, station, time; the first source stays), committed in bounded
//      transactions (at most kImportTransactionFrames frames or kImportTransactionTime of
//      work), or one transaction per frame for live reception. Counts per source and in all.
// The first failure (disk full, locked too long, read-only) ends the archiving of this import;
// what was committed stays, and error() says why. The reading itself goes on: a load never
// stops for the archive.
// Memory: the keys of the archive's frames, 8 bytes a slot (hash table at most 3/4 full).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/Archive.h"
#include "input/FrameTap.h"

namespace plovantis {

inline constexpr std::int64_t kImportTransactionFrames = 100000;
inline constexpr std::chrono::milliseconds kImportTransactionTime{250};

struct ImportSettings {
    std::string station = "local";     // our own station's name
    std::string satelliteCall;         // when set, only frames from call signs starting with it
    bool transactionPerFrame = false;  // live reception: each frame committed at once
};

struct ImportCounts {
    std::int64_t beacons = 0;     // beacons read (every reception)
    std::int64_t newBeacons = 0;  // beacons not in the archive before
    std::int64_t extendedBeacons = 0;
    std::int64_t newExtendedBeacons = 0;
    std::int64_t withoutTime = 0;  // receptions kept without a time
    std::int64_t newReceptions = 0;
    std::int64_t otherFrames = 0;  // not the satellite's: counted, not stored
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

    // Commits what is pending. False once anything failed.
    bool finish();
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Of the current (or last) source, and of the whole import.
    const ImportCounts& sourceCounts() const { return source_; }
    const ImportCounts& totalCounts() const { return total_; }

  private:
    class KeyTable {
      public:
        void add(std::uint64_t key, std::uint32_t id);
        // Calls visit(id) for each id whose key may be this one, until it returns true.
        template <typename Visit>
        bool find(std::uint64_t key, Visit visit) const;
        std::size_t size() const { return count_; }

      private:
        std::vector<std::uint64_t> slots_;  // high half of the key, id; 0 is free
        std::size_t count_ = 0;
    };

    bool begin();
    bool commit();
    bool catchUp();
    std::optional<std::int64_t> idOf(std::unordered_map<std::string, std::int64_t>& ids,
                                     const char* table, std::string_view name);
    void fail(const std::string& what);
    void archive(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> time,
                 std::string_view station, ImportCounts& counts);

    Archive& archive_;
    ImportSettings settings_;
    std::string error_;
    ImportCounts source_;
    ImportCounts total_;
    std::string sourceName_;
    std::optional<std::int64_t> sourceId_;
    std::unordered_map<std::string, std::int64_t> stationIds_;
    std::unordered_map<std::string, std::int64_t> sourceIds_;

    KeyTable keys_;
    std::int64_t knownEnd_ = 1;  // every frame id below this one is in keys_
    std::int64_t nextId_ = 1;
    bool inTransaction_ = false;
    std::int64_t transactionFrames_ = 0;
    std::chrono::steady_clock::time_point transactionStart_;
    std::int64_t firstNewId_ = 0;
    std::vector<std::uint8_t> newKeys_;  // the new frames' keys of this transaction

    Statement selectFrame_, insertFrame_, insertReception_, retime_, keysSince_, insertKeys_,
        lastKeys_;
};

}  // namespace plovantis
