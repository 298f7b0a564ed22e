/*
 * Provides a default valueRanges that asks valueRange once per stretch, and two helpers over pass
 * lists. GroupPasses merges passes of several stations into passes-list rows. LatestPass picks the
 * pass that "Last pass" shows.
 */
#include "archive/HistorySource.h"

#include <algorithm>

#include "archive/HistoryReduce.h"

namespace plovantis {

std::vector<std::optional<ValueRange>> HistorySource::valueRanges(
    int channel, const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches) {
    std::vector<std::optional<ValueRange>> out;
    out.reserve(stretches.size());
    for (const auto& [from, to] : stretches) out.push_back(valueRange(channel, from, to));
    return out;
}

std::vector<HistoryPassGroup> GroupPasses(std::vector<HistoryPass> passes) {
    // The stable sort keeps passes with equal starts in input order, which sets the order of a
    // group's stations.
    std::stable_sort(passes.begin(), passes.end(),
                     [](const HistoryPass& a, const HistoryPass& b) { return a.start < b.start; });
    std::vector<HistoryPassGroup> groups;
    for (const HistoryPass& p : passes) {
        // With kHistoryGapSeconds at 1200, a group ending at 1000 takes a pass starting at 2199
        // but not one at 2200. A group's beacons is the maximum over its passes, not the sum.
        if (groups.empty() || p.start - groups.back().end >= kHistoryGapSeconds) {
            groups.push_back({p.start, p.end, p.beacons, {p.station}});
            continue;
        }
        HistoryPassGroup& g = groups.back();
        g.end = std::max(g.end, p.end);
        g.beacons = std::max(g.beacons, p.beacons);
        if (std::find(g.stations.begin(), g.stations.end(), p.station) == g.stations.end()) {
            g.stations.push_back(p.station);
        }
    }
    return groups;
}

std::optional<HistoryPass> LatestPass(const std::vector<HistoryPass>& passes,
                                      const std::string& ourStation) {
    std::optional<HistoryPass> ours, anyone;
    for (const HistoryPass& p : passes) {
        // Strict comparisons keep the first pass met among those with the same latest start.
        if (p.station == ourStation && (!ours || p.start > ours->start)) ours = p;
        if (!anyone || p.start > anyone->start) anyone = p;
    }
    return ours ? ours : anyone;
}

}  // namespace plovantis
