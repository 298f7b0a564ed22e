#pragma once
// What the history window reads: a small interface, so the window is built and tested against
// a source in memory as well as the archive's own.
// In:  a channel, a time span and the plot's width in pixels; a beacon's id.
// Out: the reduced series for that span (archive/HistoryReduce.h), the passes, a beacon's
//      receptions and the beacons of its pass for the main window. No Qt.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/HistoryReduce.h"

namespace plovantis {

struct HistoryPass {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t beacons = 0;
    std::string station;
    friend bool operator==(const HistoryPass&, const HistoryPass&) = default;
};

// One row of the passes list: the passes of every station that heard the same pass of the
// satellite (passes less than 20 minutes apart).
struct HistoryPassGroup {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t beacons = 0;           // each beacon once, however many stations heard it
    std::vector<std::string> stations;  // by their first reception in the pass
    friend bool operator==(const HistoryPassGroup&, const HistoryPassGroup&) = default;
};

// A beacon as the readout shows it after a click.
struct HistoryBeacon {
    std::int64_t id = 0;
    std::int64_t time = 0;              // its reception time: the earliest of its receptions
    std::vector<std::string> stations;  // every station that heard it, the earliest first
    std::string source;                 // where its earliest reception came from
};

// The beacons of one pass, in time order, as "Show in main window" loads them.
struct HistoryPassBeacons {
    HistoryPass pass;
    // Each beacon's reception time and its AX.25 bytes (the frame without the command byte).
    std::vector<std::pair<std::int64_t, std::array<std::uint8_t, kArchivedBeaconBytes>>> beacons;
    std::size_t chosen = 0;  // index of the beacon that was clicked
};

// A channel's extremes within a span: for marking passes that reach outside a limit.
struct ValueRange {
    double min = 0;
    double max = 0;
};

class HistorySource {
  public:
    virtual ~HistorySource() = default;
    // First and last beacon time; nullopt for an archive without beacons that have a time.
    virtual std::optional<TimeSpan> extent() = 0;
    // The channel over the span at one column per pixel (at most).
    virtual HistorySeries series(int channel, TimeSpan span, int pixels) = 0;
    // Every station's passes that overlap the span, oldest first.
    virtual std::vector<HistoryPass> passes(TimeSpan span) = 0;
    // The channel's extremes within [from, to], nullopt when no beacon lies there.
    virtual std::optional<ValueRange> valueRange(int channel, std::int64_t from,
                                                 std::int64_t to) = 0;
    // The channel's extremes within each stretch (in time order, apart from each other), as
    // valueRange gives them one by one: the passes list's marks in one read.
    virtual std::vector<std::optional<ValueRange>> valueRanges(
        int channel, const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches);
    virtual std::optional<HistoryBeacon> beacon(std::int64_t id) = 0;
    // The pass of the station that heard the beacon first, with that beacon chosen.
    virtual std::optional<HistoryPassBeacons> passOf(std::int64_t id) = 0;
    // How many beacons were first received within [from, to]; nullopt when the source cannot
    // say (the passes list then counts the station that heard the most).
    virtual std::optional<std::int64_t> beaconCount(std::int64_t /*from*/, std::int64_t /*to*/) {
        return std::nullopt;
    }
    // Changes whenever beacons were added, so the window knows when to draw again.
    virtual std::int64_t revision() = 0;
    // Why the last call found nothing, when it failed ("" when it simply found nothing).
    virtual std::string lastError() const { return {}; }
};

// The pass "Last pass" shows: our station's latest; another station's latest when ours has
// none; nullopt without passes.
// Passes of several stations that overlap or lie less than 20 minutes apart, as one row each,
// oldest first; beacons as the station that heard the most.
std::vector<HistoryPassGroup> GroupPasses(std::vector<HistoryPass> passes);

std::optional<HistoryPass> LatestPass(const std::vector<HistoryPass>& passes,
                                      const std::string& ourStation);

}  // namespace plovantis
