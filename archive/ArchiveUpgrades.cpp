// The archive's schema versions after the first, each one step of its own.

#include "archive/Archive.h"
#include "archive/ArchiveSummaries.h"
#include "archive/UploadQueue.h"

namespace plovantis {

const std::vector<SchemaUpgrade>& ArchiveUpgrades() {
    static const std::vector<SchemaUpgrade> upgrades = {
        SummariesUpgrade(),      // 1 -> 2: the history window's summaries
        UploadQueueUpgrade(2),   // 2 -> 3: the upload queue
        UploadClaimsUpgrade(3),  // 3 -> 4: the senders' claims
    };
    return upgrades;
}

}  // namespace plovantis
