// The archive's schema versions after the first, each one step of its own.

#include "archive/Archive.h"
#include "archive/UploadQueue.h"

namespace plovantis {

const std::vector<SchemaUpgrade>& ArchiveUpgrades() {
    static const std::vector<SchemaUpgrade> upgrades = {
        UploadQueueUpgrade(1),  // 1 -> 2: the upload queue
    };
    return upgrades;
}

}  // namespace plovantis
