#pragma once
// The history window's data from the station archive (archive/Archive.h).
// In:  an archive opened read-only; the window's channel, span and plot width.
// Out: HistorySource's answers (archive/HistorySource.h): the span's beacons reduced per pixel,
//      the passes, a beacon's receptions and the beacons of its pass.
// Long spans are read from the archive's per-bucket summaries (archive/ArchiveSummaries.h): the
// widest buckets that fit in a pixel column, and the beacons themselves only where a bucket
// reaches outside the span. Spans with no more beacons than pixels, and short spans, are read
// from the frames table by its id, which is the reception time's order, so a span is one range
// of the table; its frames are kept for the next channel of the same span. Passes are read once and
// again only after another connection wrote (PRAGMA data_version). An archive file that does not
// exist yet is an empty archive until the first load creates it; then it is opened.

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/HistorySource.h"

namespace plovantis {

class ArchiveHistory final : public HistorySource {
  public:
    // nullptr and the reason when the archive cannot be read. A missing file is no failure: the
    // history is empty until the file appears.
    static std::unique_ptr<ArchiveHistory> Open(const std::string& path, std::string& reason);

    std::optional<TimeSpan> extent() override;
    HistorySeries series(int channel, TimeSpan span, int pixels) override;
    std::vector<HistoryPass> passes(TimeSpan span) override;
    std::optional<ValueRange> valueRange(int channel, std::int64_t from, std::int64_t to) override;
    std::vector<std::optional<ValueRange>> valueRanges(
        int channel, const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches) override;
    std::optional<HistoryBeacon> beacon(std::int64_t id) override;
    std::optional<std::int64_t> beaconCount(std::int64_t from, std::int64_t to) override;
    std::optional<HistoryPassBeacons> passOf(std::int64_t id) override;
    std::int64_t revision() override;
    std::string lastError() const override { return error_; }

  private:
    explicit ArchiveHistory(std::string path) : path_(std::move(path)) {}
    // Opens the archive once its file exists; false while it does not (or cannot be read).
    bool opened();
    // Calls visit(id, time, value of channel) for every beacon with a time in [from, to].
    // keep: the frames are kept for the next channel of the same stretch.
    template <typename Visit>
    bool forEachBeacon(int channel, std::int64_t from, std::int64_t to, bool keep, Visit&& visit);
    // A channel's bucket summaries of one width over [from, to]: those of buckets whose
    // beacons all lie in it, the stretches of those partly in it, and how many beacons in all.
    struct SummaryRead {
        std::vector<SampleSummary> inside;
        std::vector<std::pair<std::int64_t, std::int64_t>> partly;
        std::int64_t count = 0;
    };
    bool readSummaries(int channel, std::int64_t width, std::int64_t from, std::int64_t to,
                       SummaryRead& out);
    const std::vector<HistoryPass>& allPasses();
    std::string stationName(std::int64_t id);
    std::string sourceName(std::int64_t id);

    std::string path_;
    std::unique_ptr<Archive> archive_;
    std::vector<HistoryPass> passes_;
    std::int64_t passesRevision_ = -1;
    // Extends passes_ by the frames after passesNewestId_; false when they could not be read.
    bool extendPasses();
    std::int64_t passesNewestId_ = 0;
    std::chrono::steady_clock::time_point passesRead_;
    std::chrono::steady_clock::duration passesReadCost_{};
    // The frames of the stretch read last (ids first..last, at that revision).
    struct FrameCache {
        std::int64_t firstId = 0;
        std::int64_t lastId = -1;
        std::int64_t revision = -1;
        std::vector<std::int64_t> ids;
        std::vector<std::array<std::uint8_t, kArchivedBeaconBytes>> bytes;
    };
    FrameCache cache_;
    std::string error_;
};

}  // namespace plovantis
