#include "archive/HistorySource.h"

namespace plovantis {

std::optional<HistoryPass> LatestPass(const std::vector<HistoryPass>& passes,
                                      const std::string& ourStation) {
    std::optional<HistoryPass> ours, anyone;
    for (const HistoryPass& p : passes) {
        if (p.station == ourStation && (!ours || p.start > ours->start)) ours = p;
        if (!anyone || p.start > anyone->start) anyone = p;
    }
    return ours ? ours : anyone;
}

}  // namespace plovantis
