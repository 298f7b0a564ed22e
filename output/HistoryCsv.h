#pragma once
// "Save CSV" of the history window: what is plotted, as a table.
// In:  the plotted channels' captions and units and their series (archive/HistoryReduce.h).
// Out: CSV text, CR LF, Latin-1, ";" between fields: a row per time (UTC, "YYYY-MM-DD
//      HH:MM:SS"; a column's middle where bands are drawn), then per channel its value, or its
//      min, mean and max where it is drawn as bands; empty where a channel has nothing then.

#include <string>
#include <string_view>
#include <vector>

#include "archive/HistoryReduce.h"

namespace plovantis {

struct PlottedChannel {
    std::string_view caption;  // Latin-1
    std::string_view unit;
    const HistorySeries* series = nullptr;
};

std::string BuildHistoryCsv(const std::vector<PlottedChannel>& channels, char decimalPoint = '.');

}  // namespace plovantis
