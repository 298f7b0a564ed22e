#pragma once
// The frames of a fetch from the network's database into the archive as the pages come, so
// that a fetch stopped, cut or killed keeps every page it took, and the archive ends as an
// import of the database's export of the same range puts it.
// In:  the fetched pages in the order the database gives them (newest first).
// Out: receptions archived oldest first (an export in the database's order is read from its
//      end, so equal times fall alike), source "satnogs-db <URL>", each frame's observer as the
//      station; never queued for upload. A result whose time is no real date and time is skipped,
//      as an export's line would be. Each page is committed when taken, but for the receptions of
//      its oldest second: the next page may hold more of that second, which go before them, so
//      they wait for it (or for finish).
// Memory: the receptions of one second, which come from at most the last two pages (the fetch
//      stops at a page that brings nothing older), and the import's keys.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/ArchiveImport.h"
#include "network/SatnogsFetch.h"

namespace plovantis {

struct FetchArchived {
    ImportCounts counts;
    std::int64_t unreadable = 0;  // results skipped for their time
    bool ok = true;
    std::string error;  // the archive's, when not ok
};

class FetchArchiver : public FetchSink {
  public:
    FetchArchiver(Archive& archive, const std::string& url, const ImportSettings& settings);
    ~FetchArchiver() override;  // finishes, as not whole, when finish was not called
    FetchArchiver(const FetchArchiver&) = delete;
    FetchArchiver& operator=(const FetchArchiver&) = delete;
    // Archives and commits the page; false (and why) when the archive cannot take it.
    bool take(const std::vector<FetchedFrame>& page, std::string& problem) override;
    // Archives what waits; readWhole: the fetch brought the whole range.
    FetchArchived finish(bool readWhole);

  private:
    // The held frames, oldest first, into the import.
    void archiveHeld();

    Archive& archive_;
    ArchiveImport import_;
    std::vector<FetchedFrame> held_;  // in the database's order
    std::vector<std::int64_t> heldTimes_;
    std::int64_t unreadable_ = 0;
    bool finished_ = false;
};

// How many of the capture's frames an import with queueUpload would queue: the satellite's
// frames with a time (SATELLITE_CALL as in settings) that were never queued, each once.
// Nothing when the capture or the archive cannot be read (reason says why).
std::optional<std::int64_t> CountFramesToQueue(Archive& archive, const std::string& capture,
                                               const ImportSettings& settings, std::string& reason);

}  // namespace plovantis
