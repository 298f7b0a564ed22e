#pragma once
// The archive written to InfluxDB exactly, once: per destination (server, database or
// org/bucket, measurement) the archive keeps which frames it holds there, so that a run writes
// what is new, takes out what moved or went, and a kill at any moment loses and duplicates
// nothing.
// In:  the archive's frames (a beacon's point: its earliest reception's station and time, the
//      time in milliseconds: the second plus the frame's place among that second's frames, so
//      that beacons of one second lie 1 ms apart and none overwrites another).
// Out: the points through an InfluxWriter, and what the destination holds in the archive.
//
// The schema step (InfluxProgressUpgrade, one short transaction):
//   influx_destinations(id INTEGER PRIMARY KEY, url, target, measurement, unsure_first,
//       unsure_last), UNIQUE(url, target, measurement): each destination once; unsure_* the
//       frames of the batch in flight (NULL when none), which a kill may have left unsent.
//   influx_points(destination, frame, station, bytes_check) WITHOUT ROWID,
//       PRIMARY KEY(destination, frame): the point each frame has there, as written: the frame
//       id (its time and place), the station (its tag) and a check of the frame's bytes (a new
//       frame that takes a gone one's id is another point).
// A batch's rows are committed (and marked unsure) before it is sent and made sure by the next
// batch's commit: a point may be sent twice, which InfluxDB takes as one (same measurement,
// tag and time, same fields), and one never goes unrecorded. A point is taken out of InfluxDB
// before its row goes, and before a new point of the same time is written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/Archive.h"
#include "network/InfluxSettings.h"
#include "network/InfluxWriter.h"

namespace plovantis {

// The step that adds the tables to an archive of the schema before it.
SchemaUpgrade InfluxProgressUpgrade(int from);

// A beacon's point time: its second's milliseconds plus its place in that second; none for a
// frame without a time or beyond the 1000th of its second (which a point cannot tell apart).
std::optional<std::int64_t> InfluxPointTimeMs(std::int64_t frameId);

inline constexpr std::size_t kInfluxBatchPoints = 5000;

struct InfluxSyncCounts {
    std::int64_t written = 0;      // points sent (a batch sent again after a kill counts again)
    std::int64_t removed = 0;      // points taken out (their frame moved or went)
    std::int64_t withoutTime = 0;  // beacons without a time: not written
    std::int64_t crowded = 0;      // beacons past the 1000th of their second: not written
};

struct InfluxSyncResult {
    bool ok = false;
    bool stopped = false;  // by a signal or the time allowed, not a refusal
    std::string message;   // why not ok
    InfluxSyncCounts counts;
};

class InfluxSync {
  public:
    // progress: after each batch, the counts so far (the window's status line).
    InfluxSync(Archive& archive, InfluxWriter& writer,
               std::function<void(const InfluxSyncCounts&)> progress = {},
               std::size_t batchPoints = kInfluxBatchPoints);

    // Brings the destination to the archive for the frames from fromId on (all by default):
    // new and moved points written, gone ones taken out.
    InfluxSyncResult run(std::int64_t fromId = std::numeric_limits<std::int64_t>::min());

  private:
    struct Written {
        std::int64_t frame;
        std::int64_t station;
        std::int64_t check;
    };
    bool destination(std::string& reason);
    bool stationNames(std::string& reason);
    bool commitBatch(const std::vector<Written>& rows, std::int64_t first, std::int64_t last,
                     std::string& reason);
    bool dropRows(const std::vector<Written>& rows, std::string& reason);
    bool clearUnsure(std::string& reason);

    Archive& archive_;
    InfluxWriter& writer_;
    std::function<void(const InfluxSyncCounts&)> progress_;
    std::size_t batchPoints_;
    std::int64_t destination_ = 0;
    std::optional<std::int64_t> unsureFirst_;
    std::optional<std::int64_t> unsureLast_;
    std::vector<std::string> stations_;  // by station id
};

// The live writer beside a reception or a window's loads: a thread of its own, with its own
// connection to the archive and to the server, that brings the destination to the archive once
// at the start, then about once a second the part of it that the beacons told of since lie in
// (a beacon's frame is archived before it is told, or shortly after: each part is looked at
// again for a minute), and the whole archive again every hour. Never in the way of what tells
// it: noteBeacon() only notes and wakes. A server that cannot be reached is tried again after
// the back-off for as long as it runs; a refusal is said and tried again after the longest
// back-off (the operator may fix the server meanwhile).
class InfluxLiveWriter {
  public:
    struct Settings {
        std::string archivePath;
        InfluxDestination destination;
        std::optional<std::string> token;
        std::string tokenFrom;
        InfluxWriteOptions options;
        std::chrono::milliseconds interval{1000};
    };
    // say: problems and recoveries (from the writer's thread); written: the points written so
    // far, after each pass that wrote any (from the writer's thread).
    InfluxLiveWriter(Settings settings, std::function<void(const std::string&)> say,
                     std::function<void(std::int64_t written)> written = {});
    ~InfluxLiveWriter();
    InfluxLiveWriter(const InfluxLiveWriter&) = delete;
    InfluxLiveWriter& operator=(const InfluxLiveWriter&) = delete;

    // A beacon was archived (or is about to be) with this reception time.
    void noteBeacon(std::int64_t time);
    // Much may have changed (a load into the archive): the whole archive at the next pass.
    void noteAll();
    // A last pass for what was told (at most catchUpSeconds when the server is slow), then the
    // thread ends. Safe to call more than once.
    void stop(double catchUpSeconds = 5);
    std::int64_t written() const { return written_; }

  private:
    void loop();

    Settings settings_;
    std::function<void(const std::string&)> say_;
    std::function<void(std::int64_t)> writtenReport_;
    StopSignal stop_;                  // ends waits and requests: the end
    std::atomic<bool> ending_{false};  // the last pass runs
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    // The earliest time noted since the last pass began, and of each pass of the last minute
    // (a few dozen entries however many beacons a load brings).
    std::optional<std::int64_t> noted_;
    struct Generation {
        std::int64_t earliest;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Generation> generations_;
    bool all_ = true;
    std::atomic<std::int64_t> written_{0};
    std::thread thread_;
};

}  // namespace plovantis
