#pragma once
// Per-time-bucket summaries of the archived beacons, so that the history window draws a year
// from a few thousand rows instead of millions of frames.
// In:  the beacons an import or --forget adds to or takes from the frames table, in the
//      writer's own transaction; the frames table itself for buckets that lost a beacon.
// Out: the table summaries(width, bucket, first, last, count, channels): for each bucket of
//      kSummaryWidths seconds that holds a beacon with a time, the times of its first and last
//      beacon, how many, and per channel the minimum, maximum and sum of the raw field values
//      (the channel table's integers, before the scale). A bucket is [bucket * width,
//      (bucket + 1) * width) in UTC seconds; a frame counts at its earliest reception's time.
//      The channels are stored compactly (schema 4): a flag as its count of ones, any other
//      channel as its minimum in the field's own width and the rest as small variable-length
//      integers; the two reserved channels are left out (they read as 0).
// Written before the writer's COMMIT, so a reader always sees summaries and frames that agree.
// The table comes with schema 2 (SummariesUpgrade): an archive of schema 1 gets its summaries
// computed from its frames in bounded steps that a kill may cut anywhere. Schema 4
// (CompactSummariesUpgrade) rewrites the rows of the first form, 16 bytes a channel, the same way.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "archive/Archive.h"
#include "archive/HistoryReduce.h"
#include "decoding/Module1.h"

namespace plovantis {

// Narrowest first; each a whole multiple of the one before, so a wide bucket is the sum of
// narrow ones.
inline constexpr std::array<std::int64_t, 3> kSummaryWidths = {120, 1200, 14400};

// One bucket: every channel's raw extremes and sum.
struct BucketSummary {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t count = 0;
    std::array<std::int32_t, kChannelCount> min{};
    std::array<std::int32_t, kChannelCount> max{};
    std::array<std::int64_t, kChannelCount> sum{};

    // An archived beacon (90 AX.25 bytes, without the command byte) received at time.
    void add(std::int64_t time, std::span<const std::uint8_t> bytes);
    void merge(const BucketSummary& other);
    // The per-channel part as stored, and back (count must be set first). Reading takes the
    // first form too; false when the bytes are neither.
    std::string channelBytes() const;
    bool readChannelBytes(std::span<const std::uint8_t> stored);
};

// False for the first form of the per-channel part (16 bytes a channel).
bool IsCompactSummary(std::span<const std::uint8_t> stored);

// One channel of a stored bucket, scaled as the channel table says.
SampleSummary ChannelOfBucket(std::int64_t first, std::int64_t last, std::int64_t count,
                              std::span<const std::uint8_t> stored, int channel);

// What a writer changes in one transaction; flush() writes it before the COMMIT.
class SummaryWriter {
  public:
    // A beacon archived at time.
    void added(std::int64_t time, std::span<const std::uint8_t> bytes);
    // A beacon gone from time (moved to an earlier reception, or forgotten): its narrowest
    // bucket is computed again from the frames.
    void removed(std::int64_t time);
    bool empty() const { return added_.empty() && stale_.empty(); }
    void clear();
    // False (and the connection's error) when the table could not be written.
    bool flush(sqlite3* db);

  private:
    std::map<std::int64_t, BucketSummary> added_;  // by narrowest bucket
    std::set<std::int64_t> stale_;                 // narrowest buckets
    // The last bucket added to: consecutive beacons nearly always share it.
    std::int64_t lastBucket_ = 0;
    BucketSummary* last_ = nullptr;
};

// The schema step that brings the summaries (from schema 1): each call reads about
// framesPerStep frames (to the end of a narrowest bucket), about a third of a second.
inline constexpr std::int64_t kUpgradeFramesPerStep = 100000;
SchemaUpgrade SummariesUpgrade(std::int64_t framesPerStep = kUpgradeFramesPerStep);

// The schema step that stores the summaries compactly (from schema 3): rowsPerStep rows a call.
inline constexpr std::int64_t kCompactRowsPerStep = 20000;
SchemaUpgrade CompactSummariesUpgrade(std::int64_t rowsPerStep = kCompactRowsPerStep);

}  // namespace plovantis
