/*
 * Turns plotted history series into a semicolon CSV. The header comes first, naming each channel
 * and its unit. Rows are keyed by whole UTC second in a sorted map, filled from every channel's
 * columns, so they come out in ascending time.
 */
#include "output/HistoryCsv.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "archive/HistoryTime.h"
#include "decoding/ViewText.h"

namespace plovantis {

std::string BuildHistoryCsv(const std::vector<PlottedChannel>& channels, char decimalPoint) {
    std::string out = "time";
    for (const PlottedChannel& c : channels) {
        std::string name(c.caption);
        // For example, caption "Temp" with unit "C" gives "Temp (C)".
        if (!c.unit.empty()) name.append(" (").append(c.unit).append(")");
        // A Bands series takes three columns. A channel without a series takes one column that
        // stays empty in every row.
        if (c.series && c.series->kind == HistorySeries::Kind::Bands) {
            out.append(";").append(name).append(" min;").append(name).append(" mean;");
            out.append(name).append(" max");
        } else {
            out.append(";").append(name);
        }
    }
    out.append("\r\n");

    // Rows by whole second; the columns of one span fall on the same times for every channel.
    std::map<std::int64_t, std::vector<const HistoryColumn*>> rows;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (!channels[i].series) continue;
        for (const HistoryColumn& col : channels[i].series->columns) {
            // floor groups column times 12.3 and 12.9 into row 12. A new row is sized to the
            // channel count, so index i always exists.
            auto& row = rows[static_cast<std::int64_t>(std::floor(col.time))];
            if (row.empty()) row.resize(channels.size(), nullptr);
            // When one channel has two columns in the same second, the first one is kept.
            if (!row[i]) row[i] = &col;
        }
    }
    for (const auto& [time, row] : rows) {
        out.append(UtcText(static_cast<double>(time)));
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const bool bands =
                channels[i].series && channels[i].series->kind == HistorySeries::Kind::Bands;
            const HistoryColumn* col = row[i];
            // Separators are written even when col is null, so the columns stay aligned with the
            // header.
            if (bands) {
                out.append(";");
                if (col) AppendNumberText(out, col->min, decimalPoint);
                out.append(";");
                if (col) AppendNumberText(out, col->mean, decimalPoint);
                out.append(";");
                if (col) AppendNumberText(out, col->max, decimalPoint);
            } else {
                out.append(";");
                if (col) AppendNumberText(out, col->mean, decimalPoint);
            }
        }
        out.append("\r\n");
    }
    return out;
}

}  // namespace plovantis
