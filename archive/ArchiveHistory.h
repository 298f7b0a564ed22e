#pragma once
// The history window's data from the station archive (archive/Archive.h).
// In:  an archive opened read-only; the window's channel, span and plot width.
// Out: HistorySource's answers (archive/HistorySource.h): the span's beacons reduced per pixel,
//      the passes, a beacon's receptions and the beacons of its pass.
// Reads the frames table by its id, which is the reception time's order, so a span is one range
// of the table. Passes are read once and again only after another connection wrote
// (PRAGMA data_version). An archive file that does not exist yet is an empty archive until the
// first load creates it; then it is opened.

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
    std::optional<HistoryBeacon> beacon(std::int64_t id) override;
    std::optional<HistoryPassBeacons> passOf(std::int64_t id) override;
    std::int64_t revision() override;
    std::string lastError() const override { return error_; }

  private:
    explicit ArchiveHistory(std::string path) : path_(std::move(path)) {}
    // Opens the archive once its file exists; false while it does not (or cannot be read).
    bool opened();
    // Calls visit(id, time, value of channel) for every beacon with a time in [from, to].
    template <typename Visit>
    bool forEachBeacon(int channel, std::int64_t from, std::int64_t to, Visit&& visit);
    const std::vector<HistoryPass>& allPasses();
    std::string stationName(std::int64_t id);
    std::string sourceName(std::int64_t id);

    std::string path_;
    std::unique_ptr<Archive> archive_;
    std::vector<HistoryPass> passes_;
    std::int64_t passesRevision_ = -1;
    std::string error_;
};

}  // namespace plovantis
