#pragma once
// The frames of a fetch from the network's database into the archive, as an import of the
// database's export of the same range puts them.
// In:  the fetched frames in the order the database gave them (newest first).
// Out: receptions archived oldest first (an export in the database's order is read from its
//      end, so equal times fall alike), source "satnogs-db <URL>", each frame's observer as the
//      station; never queued for upload. A result whose time is no real date and time is skipped,
//      as an export's line would be.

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

FetchArchived ArchiveFetchedFrames(Archive& archive, const std::string& url,
                                   const std::vector<FetchedFrame>& newestFirst, bool readWhole,
                                   const ImportSettings& settings);

// How many of the capture's frames an import with queueUpload would queue: the satellite's
// frames with a time (SATELLITE_CALL as in settings) that were never queued, each once.
// Nothing when the capture or the archive cannot be read (reason says why).
std::optional<std::int64_t> CountFramesToQueue(Archive& archive, const std::string& capture,
                                               const ImportSettings& settings, std::string& reason);

}  // namespace plovantis
