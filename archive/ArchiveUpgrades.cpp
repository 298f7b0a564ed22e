// The archive's schema versions after the first, each one step of its own.

#include "archive/Archive.h"
#include "archive/ArchiveSummaries.h"
#include "archive/InfluxProgress.h"
#include "archive/UploadQueue.h"

namespace plovantis {

const std::vector<SchemaUpgrade>& ArchiveUpgrades() {
    static const std::vector<SchemaUpgrade> upgrades = {
        SummariesUpgrade(),         // 1 -> 2: the history window's summaries
        UploadQueueUpgrade(2),      // 2 -> 3: the upload queue
        CompactSummariesUpgrade(),  // 3 -> 4: the summaries stored compactly
        UploadClaimsUpgrade(4),     // 4 -> 5: the senders' claims
        InfluxProgressUpgrade(5),   // 5 -> 6: what each InfluxDB destination holds
    };
    return upgrades;
}

}  // namespace plovantis
