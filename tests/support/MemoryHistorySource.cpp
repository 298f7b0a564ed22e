/*
 * Keeps beacons in a vector where a beacon's id is its position plus one, each with its receptions
 * kept earliest first, and answers every history query by scanning that vector again on each call.
 * A beacon's time is always the time of its earliest reception. Passes are rebuilt on demand from
 * all receptions, grouped per station, and series feeds a ColumnReducer with whole summary buckets
 * as summaries and every other beacon singly. add and addReception bump the revision so that a
 * caller can tell the content changed.
 */
#include "support/MemoryHistorySource.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "decoding/Decoder.h"

namespace plovantis::test {

std::int64_t MemoryHistorySource::add(const ChannelValues& values, std::int64_t time,
                                      const std::string& station, const std::string& source) {
    Beacon b;
    // Ids are taken before the push, so they run 1, 2, 3 in the order of adding, and beacon() and
    // addReception() find a beacon at index id - 1.
    b.id = static_cast<std::int64_t>(beacons_.size()) + 1;
    const Bytes frame = MakeBeaconFrame(values);
    // The frame is kept without its first byte in the fixed bytes array.
    std::copy(frame.begin() + 1, frame.end(), b.bytes.begin());
    BeaconRecord record;
    // The values kept are those decoded back from the frame, not the ones passed in, so queries
    // return what the decoder reads.
    DecodeBeaconValues(frame, record);
    b.values = record.Value;
    b.receptions.push_back({station, time, source});
    beacons_.push_back(std::move(b));
    ++revision_;
    return beacons_.back().id;
}

void MemoryHistorySource::addReception(std::int64_t id, const Reception& reception) {
    // id must be one that add returned; at() throws std::out_of_range for any other.
    auto& r = beacons_.at(static_cast<std::size_t>(id - 1)).receptions;
    r.push_back(reception);
    // A stable sort keeps receptions earliest first, so front() stays the beacon's time: a
    // reception earlier than the first moves the beacon's time, and equal times keep the order
    // they were added in.
    std::stable_sort(r.begin(), r.end(),
                     [](const Reception& a, const Reception& b) { return a.time < b.time; });
    ++revision_;
}

std::optional<TimeSpan> MemoryHistorySource::extent() {
    if (beacons_.empty()) return std::nullopt;
    // Min and max of the beacons' earliest reception times; for beacons at 100 and 50 the extent
    // is 50 to 100.
    double lo = 1e300, hi = -1e300;
    for (const Beacon& b : beacons_) {
        lo = std::min(lo, static_cast<double>(b.receptions.front().time));
        hi = std::max(hi, static_cast<double>(b.receptions.front().time));
    }
    return TimeSpan{lo, hi};
}

HistorySeries MemoryHistorySource::series(int channel, TimeSpan span, int pixels) {
    ++seriesCalls;
    fetched.push_back({span, pixels});
    ColumnReducer reducer(span, pixels);
    std::int64_t width = 0;
    // The widest summary width that fits in one column is used: span 0 to 3600 over 60 pixels
    // gives 60 seconds a column, so widths {10, 60, 300} choose 60.
    for (const std::int64_t w : summaryWidths) {
        if (static_cast<double>(w) <= span.width() / pixels) width = std::max(width, w);
    }
    // As the archive: whole buckets inside the span as summaries, the beacons of the others
    // one by one.
    std::map<std::int64_t, SampleSummary> buckets;
    const auto from = static_cast<std::int64_t>(std::ceil(span.from));
    const auto to = static_cast<std::int64_t>(std::floor(span.to));
    for (const Beacon& b : beacons_) {
        const std::int64_t t = b.receptions.front().time;
        const double v = b.values[static_cast<std::size_t>(channel)];
        // Floor division, so negative times land in the right bucket: t = -1 with width 60 gives
        // (0 / 60) - 1 = -1, the bucket -60 to -1.
        const std::int64_t bucket = width > 0 ? (t >= 0 ? t / width : (t + 1) / width - 1) : 0;
        // A beacon goes in alone when no width fits or its bucket is not wholly inside ceil(from)
        // to floor(to). With width 60 and a span of 30 to 200, bucket 0 (0 to 59) starts before 30
        // and bucket 3 (180 to 239) ends after 200, so their beacons go singly, while bucket 1 (60
        // to 119) is summarised.
        if (width == 0 || bucket * width < from || bucket * width + width - 1 > to) {
            reducer.add(t, v, b.id);
            continue;
        }
        // A new bucket is seeded with this beacon's time and value but a sum and count of zero, so
        // the lines below count the first beacon exactly once.
        auto [at, fresh] = buckets.try_emplace(bucket, SampleSummary{t, t, v, v, 0, 0});
        SampleSummary& s = at->second;
        s.first = std::min(s.first, t);
        s.last = std::max(s.last, t);
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        s.sum += v;
        ++s.count;
    }
    // Summaries go to the reducer after all single beacons, in ascending bucket order, as the map
    // sorts them.
    for (const auto& [bucket, s] : buckets) reducer.add(s);
    return reducer.finish();
}

// Counts beacons whose earliest reception lies in from to to, both ends included; the result is
// never nullopt.
std::optional<std::int64_t> MemoryHistorySource::beaconCount(std::int64_t from, std::int64_t to) {
    std::int64_t n = 0;
    for (const Beacon& b : beacons_) {
        const std::int64_t t = b.receptions.front().time;
        n += t >= from && t <= to ? 1 : 0;
    }
    return n;
}

// Every reception counts, including later ones by other stations, so a beacon heard by two
// stations belongs to a pass of each. Per station the sorted times are split where two neighbours
// are at least kHistoryGapSeconds apart: with a gap of 1200, times 0, 600 and 5000 make passes 0
// to 600 (two beacons) and 5000 to 5000 (one).
std::vector<HistoryPass> MemoryHistorySource::allPasses() const {
    std::map<std::string, std::vector<std::int64_t>> times;
    for (const Beacon& b : beacons_) {
        for (const Reception& r : b.receptions) times[r.station].push_back(r.time);
    }
    std::vector<HistoryPass> passes;
    for (auto& [station, t] : times) {
        std::sort(t.begin(), t.end());
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (i == 0 || t[i] - t[i - 1] >= kHistoryGapSeconds) {
                passes.push_back({t[i], t[i], 0, station});
            }
            passes.back().end = t[i];
            ++passes.back().beacons;
        }
    }
    std::sort(passes.begin(), passes.end(),
              [](const HistoryPass& a, const HistoryPass& b) { return a.start < b.start; });
    return passes;
}

std::vector<HistoryPass> MemoryHistorySource::passes(TimeSpan span) {
    std::vector<HistoryPass> out;
    for (const HistoryPass& p : allPasses()) {
        // A pass is kept when it overlaps the span at all, both ends included.
        if (static_cast<double>(p.end) >= span.from && static_cast<double>(p.start) <= span.to) {
            out.push_back(p);
        }
    }
    return out;
}

std::optional<ValueRange> MemoryHistorySource::valueRange(int channel, std::int64_t from,
                                                          std::int64_t to) {
    // nullopt when no beacon's earliest reception falls in from to to.
    std::optional<ValueRange> r;
    for (const Beacon& b : beacons_) {
        const std::int64_t t = b.receptions.front().time;
        if (t < from || t > to) continue;
        const double v = b.values[static_cast<std::size_t>(channel)];
        if (!r) r = ValueRange{v, v};
        r->min = std::min(r->min, v);
        r->max = std::max(r->max, v);
    }
    return r;
}

std::optional<HistoryBeacon> MemoryHistorySource::beacon(std::int64_t id) {
    // Ids outside 1 to the beacon count give nullopt.
    if (id < 1 || id > static_cast<std::int64_t>(beacons_.size())) return std::nullopt;
    const Beacon& b = beacons_[static_cast<std::size_t>(id - 1)];
    HistoryBeacon h;
    h.id = id;
    h.time = b.receptions.front().time;
    h.source = b.receptions.front().source;
    for (const Reception& r : b.receptions) {
        // Stations are listed in reception order without repeats, so the first is the station of
        // the earliest reception.
        if (std::find(h.stations.begin(), h.stations.end(), r.station) == h.stations.end()) {
            h.stations.push_back(r.station);
        }
    }
    return h;
}

std::optional<HistoryPassBeacons> MemoryHistorySource::passOf(std::int64_t id) {
    const auto chosen = beacon(id);
    if (!chosen) return std::nullopt;
    // The pass is looked up only at the station of the chosen beacon's earliest reception.
    const std::string& station = chosen->stations.front();
    for (const HistoryPass& p : allPasses()) {
        if (p.station != station || chosen->time < p.start || chosen->time > p.end) continue;
        HistoryPassBeacons out;
        out.pass = p;
        std::vector<const Beacon*> inPass;
        for (const Beacon& b : beacons_) {
            for (const Reception& r : b.receptions) {
                // A beacon belongs to the pass when any of its receptions at that station lies
                // within the pass, but it is ordered below by its earliest reception.
                if (r.station == station && r.time >= p.start && r.time <= p.end) {
                    inPass.push_back(&b);
                    break;
                }
            }
        }
        std::stable_sort(inPass.begin(), inPass.end(), [](const Beacon* a, const Beacon* b) {
            return a->receptions.front().time < b->receptions.front().time;
        });
        for (const Beacon* b : inPass) {
            // chosen is set before the push, so it is the index the beacon gets in out.beacons.
            if (b->id == id) out.chosen = out.beacons.size();
            out.beacons.push_back({b->receptions.front().time, b->bytes});
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace plovantis::test
