#pragma once
// A history source in memory for the window tests: beacons as frames with their receptions,
// reduced on every call as the archive's source does. Passes: one station's receptions less
// than 20 minutes apart.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/HistorySource.h"
#include "support/Frames.h"

namespace plovantis::test {

class MemoryHistorySource : public HistorySource {
  public:
    struct Reception {
        std::string station;
        std::int64_t time = 0;
        std::string source;
    };
    struct Beacon {
        std::int64_t id = 0;
        std::array<std::uint8_t, 90> bytes{};
        std::array<double, kChannelCount> values{};
        std::vector<Reception> receptions;  // the earliest first
    };

    // A beacon of these values heard by one station; returns its id.
    std::int64_t add(const ChannelValues& values, std::int64_t time,
                     const std::string& station = "local",
                     const std::string& source = "/captures/pass.kss");
    // Another station's reception of beacon id.
    void addReception(std::int64_t id, const Reception& reception);

    std::optional<TimeSpan> extent() override;
    HistorySeries series(int channel, TimeSpan span, int pixels) override;
    std::vector<HistoryPass> passes(TimeSpan span) override;
    std::optional<ValueRange> valueRange(int channel, std::int64_t from, std::int64_t to) override;
    std::optional<HistoryBeacon> beacon(std::int64_t id) override;
    std::optional<std::int64_t> beaconCount(std::int64_t from, std::int64_t to) override;
    std::optional<HistoryPassBeacons> passOf(std::int64_t id) override;
    std::int64_t revision() override { return revision_; }

    // Bucket widths the source keeps summaries of, as the archive does (none: every beacon is
    // reduced by itself). A span is then reduced from the widest buckets that fit in a column.
    std::vector<std::int64_t> summaryWidths;

    int seriesCalls = 0;
    std::vector<std::pair<TimeSpan, int>> fetched;  // each series call's span and pixels

  private:
    std::vector<HistoryPass> allPasses() const;
    std::vector<Beacon> beacons_;
    std::int64_t revision_ = 0;
};

}  // namespace plovantis::test
