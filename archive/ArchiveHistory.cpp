/*
 * Serves a history view from an archive file that is opened lazily and read-only: a channel's
 * values over a span reduced to pixel columns, per-station passes, value ranges, beacon counts,
 * and single beacons with their pass. A frame's id encodes the second of its first reception, so
 * FirstIdOf and LastIdOf turn a span of seconds into a range of ids. series and the value-range
 * queries read precomputed summary buckets through readSummaries. They fall back to forEachBeacon
 * for buckets that cross the span's edge, or when no bucket is usable. forEachBeacon keeps one
 * span's frames in cache_, tied to the archive's revision. allPasses keeps passes_ and extends it
 * between full reads.
 */
#include "archive/ArchiveHistory.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>

#include "archive/ArchiveSummaries.h"
#include "decoding/Channels.h"
#include "decoding/Decoder.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

// The first and the last frame id of the seconds from..to.
std::int64_t FirstIdOf(std::int64_t time) {
    return FrameIdOf(time, 0);
}
std::int64_t LastIdOf(std::int64_t time) {
    // One below the first id of the next second, so FirstIdOf(t)..LastIdOf(t) covers every id of
    // second t.
    return FrameIdOf(time + 1, 0) - 1;
}

// A channel's value of an archived beacon (90 AX.25 bytes, the command byte left out): only
// that channel's field is read. One that can't be read is 0, as in a decoded beacon.
double ChannelValue(std::span<const std::uint8_t> bytes, int channel) {
    // The bytes are copied in after a zeroed first byte, which rebuilds a whole beacon frame for
    // ReadChannelRaw.
    std::array<std::uint8_t, kBeaconLength> frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 1);
    const ChannelSpec& row = kChannels[static_cast<std::size_t>(channel)];
    const auto raw = ReadChannelRaw(frame, row);
    if (!raw) return 0;
    // A divisor of 1 skips the division; for example, raw 1234 with divisor 10 gives 123.4.
    return row.divisor != 1 ? static_cast<double>(*raw) / row.divisor : static_cast<double>(*raw);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    // Rounds toward minus infinity. For FloorDiv(-7, 2), q is -3 and the remainder is -1 with
    // signs differing, so the result is -4. This keeps negative times in the right bucket.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A span's frames kept for the next channel of the same span: at most this many.
constexpr std::size_t kCachedFrames = 200000;

}  // namespace

// A missing file is not an error: the history is returned unopened and opens itself once the file
// appears. Only an existing file that cannot be opened gives null and a reason.
std::unique_ptr<ArchiveHistory> ArchiveHistory::Open(const std::string& path, std::string& reason) {
    std::unique_ptr<ArchiveHistory> history(new ArchiveHistory(path));
    std::error_code ec;
    if (std::filesystem::exists(PathFromUtf8(path), ec) && !history->opened()) {
        reason = history->error_;
        return nullptr;
    }
    return history;
}

bool ArchiveHistory::opened() {
    // Once opened, the archive is kept for good; until then, every call checks again for the file.
    if (archive_) return true;
    std::error_code ec;
    if (!std::filesystem::exists(PathFromUtf8(path_), ec)) return false;
    ArchiveOptions options;
    options.readOnly = true;
    std::string reason;
    archive_ = Archive::Open(path_, reason, options);
    if (!archive_) {
        // An archive of an older schema is brought up to date once (the one write the history
        // does), then read as any other.
        std::string ignored;
        // The writable open is used only to upgrade the file, and its result is dropped. The
        // read-only open is retried only when the upgrade succeeded.
        if (Archive::Open(path_, ignored)) archive_ = Archive::Open(path_, reason, options);
    }
    if (!archive_) error_ = reason;
    return archive_ != nullptr;
}

std::int64_t ArchiveHistory::revision() {
    // No file yet: the first load creates it, which is a change.
    if (!opened()) return 0;
    Statement s(archive_->db(), "PRAGMA data_version");
    // data_version changes when another connection commits. Adding 1 keeps an opened archive's
    // revision above 0, the value for no file or a failed read.
    return s.ok() && s.step() == SQLITE_ROW ? s.integer(0) + 1 : 0;
}

std::optional<TimeSpan> ArchiveHistory::extent() {
    if (!opened()) return std::nullopt;
    // Frames without a time have ids below kFirstTimedId, so the lower bound skips them. The
    // maximum needs no bound, because timed ids lie above all of them.
    Statement first(archive_->db(), "SELECT min(id) FROM frames WHERE id >= ?1");
    Statement last(archive_->db(), "SELECT max(id) FROM frames");
    if (!first.ok() || !last.ok()) {
        error_ = archive_->errorText();
        return std::nullopt;
    }
    first.bind(1, kFirstTimedId);
    if (first.step() != SQLITE_ROW || first.isNull(0) || last.step() != SQLITE_ROW ||
        last.isNull(0)) {
        return std::nullopt;
    }
    const auto from = TimeOfFrameId(first.integer(0));
    const auto to = TimeOfFrameId(last.integer(0));
    if (!from || !to) return std::nullopt;
    return TimeSpan{static_cast<double>(*from), static_cast<double>(*to)};
}

// Visits each beacon of the seconds from..to with its id, time and channel value. A hit needs the
// same id range and the same revision. Values are recomputed from the cached bytes, so one cached
// span serves any channel. keep refills the cache on a miss.
template <typename Visit>
bool ArchiveHistory::forEachBeacon(int channel, std::int64_t from, std::int64_t to, bool keep,
                                   Visit&& visit) {
    if (!opened()) return false;
    const std::int64_t firstId = FirstIdOf(from);
    const std::int64_t lastId = LastIdOf(to);
    const std::int64_t now = revision();
    if (cache_.firstId == firstId && cache_.lastId == lastId && cache_.revision == now) {
        for (std::size_t i = 0; i < cache_.ids.size(); ++i) {
            const std::int64_t id = cache_.ids[i];
            visit(id, *TimeOfFrameId(id), ChannelValue(cache_.bytes[i], channel));
        }
        return true;
    }
    Statement s(archive_->db(), "SELECT id, bytes FROM frames WHERE id >= ?1 AND id <= ?2");
    if (!s.ok()) {
        error_ = archive_->errorText();
        return false;
    }
    // The cache is emptied before reading, so a stale span never survives a miss with keep.
    bool filling = keep;
    if (filling) {
        cache_ = FrameCache();
        cache_.firstId = firstId;
        cache_.lastId = lastId;
        cache_.revision = now;
    }
    s.bind(1, firstId).bind(2, lastId);
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        const auto bytes = s.blob(1);
        // Non-beacon frames are told apart by their stored length alone.
        if (ArchivedFrameKindOf(bytes.size()) != FrameKind::Beacon) continue;
        const std::int64_t id = s.integer(0);
        visit(id, *TimeOfFrameId(id), ChannelValue(bytes, channel));
        // Once kCachedFrames beacons are held, filling turns off for good, but every beacon is
        // still visited.
        if (filling && cache_.ids.size() < kCachedFrames) {
            cache_.ids.push_back(id);
            cache_.bytes.emplace_back();
            std::copy(bytes.begin(), bytes.end(), cache_.bytes.back().begin());
        } else {
            filling = false;
        }
    }
    // A stretch too long to keep, or not read to its end, is not kept at all.
    if (keep && (rc != SQLITE_DONE || !filling)) cache_ = FrameCache();
    if (rc != SQLITE_DONE) error_ = archive_->errorText();
    return rc == SQLITE_DONE;
}

// Buckets of one width are numbered by FloorDiv(time, width). With width 60 and span 90..200,
// buckets 1..3 are read. A bucket with beacons from 70 to 110 overlaps the span but is not inside
// it, so 90..110 goes to out.partly. out.count adds each overlapping bucket's whole count,
// including beacons outside the span.
bool ArchiveHistory::readSummaries(int channel, std::int64_t width, std::int64_t from,
                                   std::int64_t to, SummaryRead& out) {
    Statement s(archive_->db(),
                "SELECT first, last, count, channels FROM summaries WHERE width = ?1 AND "
                "bucket >= ?2 AND bucket <= ?3");
    if (!s.ok()) {
        error_ = archive_->errorText();
        return false;
    }
    s.bind(1, width).bind(2, FloorDiv(from, width)).bind(3, FloorDiv(to, width));
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        const std::int64_t first = s.integer(0);
        const std::int64_t last = s.integer(1);
        const std::int64_t count = s.integer(2);
        // A bucket can lie in the numbered range while all its beacons lie outside the span.
        if (last < from || first > to) continue;
        out.count += count;
        if (first >= from && last <= to) {
            out.inside.push_back(ChannelOfBucket(first, last, count, s.blob(3), channel));
        } else {
            // Partly outside the span: its beacons inside are read one by one.
            out.partly.emplace_back(std::max(first, from), std::min(last, to));
        }
    }
    if (rc != SQLITE_DONE) error_ = archive_->errorText();
    return rc == SQLITE_DONE;
}

HistorySeries ArchiveHistory::series(int channel, TimeSpan span, int pixels) {
    ColumnReducer reducer(span, pixels);
    // A channel out of range, an empty or inverted span, no pixels, or no archive gives the
    // reducer's empty result.
    if (channel < 0 || channel >= kChannelCount || !(span.width() > 0) || pixels <= 0 || !opened())
        return reducer.finish();
    // The span's ends are rounded inward to whole seconds; for example, 10.2..20.8 reads seconds
    // 11..20.
    const auto from = static_cast<std::int64_t>(std::ceil(span.from));
    const auto to = static_cast<std::int64_t>(std::floor(span.to));
    const auto add = [&reducer](std::int64_t id, std::int64_t time, double v) {
        reducer.add(time, v, id);
    };
    // The widest buckets that still fit in a pixel column; none fits a short span, whose
    // beacons are read themselves.
    const double column = span.width() / pixels;
    // For example, a day (86 400 s) over 1 000 pixels gives columns of 86.4 s, and only widths up
    // to that qualify.
    std::optional<std::int64_t> width;
    for (const std::int64_t w : kSummaryWidths) {
        if (static_cast<double>(w) <= column) width = w;
    }
    if (width) {
        SummaryRead read;
        if (!readSummaries(channel, *width, from, to, read)) return reducer.finish();
        // Fewer beacons than pixels: each is drawn at its own time, with its exact value.
        if (read.count > pixels) {
            for (const SampleSummary& s : read.inside) reducer.add(s);
            // keep is false, so these short stretches never replace the cached span.
            for (const auto& [a, b] : read.partly) forEachBeacon(channel, a, b, false, add);
            return reducer.finish();
        }
    }
    // Reached when no width fits a column, or when the span holds no more beacons than pixels. The
    // whole span is then read and cached for the next channel.
    forEachBeacon(channel, from, to, true, add);
    return reducer.finish();
}

const std::vector<HistoryPass>& ArchiveHistory::allPasses() {
    if (!opened()) return passes_;
    const std::int64_t now = revision();
    if (now == passesRevision_) return passes_;
    // Reading every reception of a year takes seconds: while beacons arrive live (a commit every
    // beacon), the passes are extended by the frames after the newest one known, and read whole
    // again only after ten times as long as that took, and at least two seconds (that reading
    // also sees receptions of older frames and imports of older captures).
    const auto clock = std::chrono::steady_clock::now();
    const auto wait = std::max<std::chrono::steady_clock::duration>(10 * passesReadCost_,
                                                                    std::chrono::seconds(2));
    // The incremental path needs an earlier whole read, a current time still within the wait, and
    // a successful extension. A failed extension falls through to a whole read. For example, a
    // whole read of 0.5 s gives a wait of max(5 s, 2 s) = 5 s.
    if (passesRevision_ >= 0 && clock - passesRead_ < wait && extendPasses()) {
        passesRevision_ = now;
        return passes_;
    }
    std::string reason;
    const auto passes = archive_->passes(reason);
    // The previous passes stay, and the revision stays unchanged, so the next call tries the whole
    // read again.
    if (!passes) {
        error_ = reason;
        return passes_;
    }
    passes_.clear();
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const Pass& p : *passes) {
        // Passes without beacons are left out of the list, but their ends still count toward
        // newest.
        if (p.beacons > 0) passes_.push_back({p.start, p.end, p.beacons, p.station});
        newest = std::max(newest, p.end);
    }
    // Frames of a later second than every pass's end are new to the next extension.
    passesNewestId_ = passes->empty() ? 0 : LastIdOf(newest);
    passesRevision_ = now;
    passesRead_ = std::chrono::steady_clock::now();
    // The time this whole read took sets the wait before the next one.
    passesReadCost_ = passesRead_ - clock;
    return passes_;
}

// Reads the frames after passesNewestId_ in id order, and advances it so each frame is used once.
// A timed frame within kPassGapSeconds of its station's latest pass lengthens that pass, adding a
// beacon only if it is one. Otherwise a beacon starts a new pass, and any other frame is dropped.
bool ArchiveHistory::extendPasses() {
    Statement s(archive_->db(),
                "SELECT id, station, length(bytes) FROM frames WHERE id > ?1 ORDER BY id");
    if (!s.ok()) return false;
    s.bind(1, passesNewestId_);
    // Each station's name is fetched once per extension.
    std::map<std::int64_t, std::string> names;  // a station's id names it for good
    int rc = SQLITE_ROW;
    while ((rc = s.step()) == SQLITE_ROW) {
        const std::int64_t id = s.integer(0);
        const auto time = TimeOfFrameId(id);
        if (!time) continue;
        passesNewestId_ = id;
        const bool beacon =
            ArchivedFrameKindOf(static_cast<std::size_t>(s.integer(2))) == FrameKind::Beacon;
        auto name = names.find(s.integer(1));
        if (name == names.end()) {
            name = names.emplace(s.integer(1), stationName(s.integer(1))).first;
        }
        const std::string& station = name->second;
        // Searching from the back finds the station's most recently added pass.
        const auto last = std::find_if(passes_.rbegin(), passes_.rend(),
                                       [&](const HistoryPass& p) { return p.station == station; });
        if (last != passes_.rend() && *time - last->end < kPassGapSeconds) {
            last->end = std::max(last->end, *time);
            last->beacons += beacon ? 1 : 0;
        } else if (beacon) {
            passes_.push_back({*time, *time, 1, station});
        }
    }
    return rc == SQLITE_DONE;
}

std::vector<HistoryPass> ArchiveHistory::passes(TimeSpan span) {
    std::vector<HistoryPass> out;
    for (const HistoryPass& p : allPasses()) {
        // Keeps passes that overlap the span, with both ends inclusive.
        if (static_cast<double>(p.end) >= span.from && static_cast<double>(p.start) <= span.to) {
            out.push_back(p);
        }
    }
    return out;
}

std::optional<ValueRange> ArchiveHistory::valueRange(int channel, std::int64_t from,
                                                     std::int64_t to) {
    // Empty when the channel is out of range, no archive is open, or no value falls in the
    // stretch.
    std::optional<ValueRange> range;
    if (channel < 0 || channel >= kChannelCount || !opened()) return range;
    const auto take = [&range](double min, double max) {
        if (!range) range = ValueRange{min, max};
        range->min = std::min(range->min, min);
        range->max = std::max(range->max, max);
    };
    const auto each = [&take](std::int64_t, std::int64_t, double v) { take(v, v); };
    // The narrowest buckets inside the stretch, the beacons of those reaching outside it.
    SummaryRead read;
    if (!readSummaries(channel, kSummaryWidths[0], from, to, read)) return range;
    for (const SampleSummary& s : read.inside) take(s.min, s.max);
    for (const auto& [a, b] : read.partly) forEachBeacon(channel, a, b, false, each);
    return range;
}

std::optional<std::int64_t> ArchiveHistory::beaconCount(std::int64_t from, std::int64_t to) {
    if (!opened()) return std::nullopt;
    // A frame's id is its first reception's time: the pass's frames are one range of ids.
    Statement s(archive_->db(),
                "SELECT count(*) FROM frames WHERE id >= ?1 AND id <= ?2 AND length(bytes) = ?3");
    if (!s.ok()) {
        error_ = archive_->errorText();
        return std::nullopt;
    }
    s.bind(1, FirstIdOf(from))
        .bind(2, LastIdOf(to))
        .bind(3, static_cast<std::int64_t>(kArchivedBeaconBytes));
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return s.integer(0);
}

std::vector<std::optional<ValueRange>> ArchiveHistory::valueRanges(
    int channel, const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches) {
    std::vector<std::optional<ValueRange>> out(stretches.size());
    if (stretches.empty() || channel < 0 || channel >= kChannelCount || !opened()) return out;
    // One read of the narrowest buckets over all the stretches instead of one per stretch (a
    // year's passes list: 5 840 reads), each bucket given to the stretch that holds it.
    std::int64_t from = stretches.front().first, to = stretches.front().second;
    for (const auto& [a, b] : stretches) {
        from = std::min(from, a);
        to = std::max(to, b);
    }
    // std::upper_bound needs the stretches ordered by start. With stretches (10,20) and (30,40), a
    // bucket 32..35 maps to index 1, while a bucket 18..31 maps to index 0 but ends past 20, so it
    // gets none.
    const auto stretchOf = [&stretches](std::int64_t first,
                                        std::int64_t last) -> std::optional<std::size_t> {
        const auto at =
            std::upper_bound(stretches.begin(), stretches.end(), first,
                             [](std::int64_t t, const std::pair<std::int64_t, std::int64_t>& s) {
                                 return t < s.first;
                             });
        if (at == stretches.begin()) return std::nullopt;
        const auto i = static_cast<std::size_t>(at - stretches.begin()) - 1;
        if (first < stretches[i].first || last > stretches[i].second) return std::nullopt;
        return i;
    };
    const auto take = [&out](std::size_t i, double min, double max) {
        auto& r = out[i];
        if (!r) r = ValueRange{min, max};
        r->min = std::min(r->min, min);
        r->max = std::max(r->max, max);
    };
    const auto each = [&](std::int64_t, std::int64_t time, double v) {
        // A beacon between stretches belongs to none and is dropped.
        if (const auto i = stretchOf(time, time)) take(*i, v, v);
    };
    SummaryRead read;
    if (!readSummaries(channel, kSummaryWidths[0], from, to, read)) return out;
    for (const SampleSummary& s : read.inside) {
        if (const auto i = stretchOf(s.first, s.last)) {
            take(*i, s.min, s.max);
        } else {
            // A bucket across a stretch's edge: its beacons one by one.
            forEachBeacon(channel, s.first, s.last, false, each);
        }
    }
    for (const auto& [a, b] : read.partly) forEachBeacon(channel, a, b, false, each);
    return out;
}

std::string ArchiveHistory::stationName(std::int64_t id) {
    Statement s(archive_->db(), "SELECT name FROM stations WHERE id = ?1");
    s.bind(1, id);
    // An empty name stands for an unknown id or a failed read.
    return s.ok() && s.step() == SQLITE_ROW ? s.text(0) : std::string();
}

std::string ArchiveHistory::sourceName(std::int64_t id) {
    Statement s(archive_->db(), "SELECT name FROM sources WHERE id = ?1");
    s.bind(1, id);
    return s.ok() && s.step() == SQLITE_ROW ? s.text(0) : std::string();
}

std::optional<HistoryBeacon> ArchiveHistory::beacon(std::int64_t id) {
    const auto time = TimeOfFrameId(id);
    if (!time || !opened()) return std::nullopt;
    Statement s(archive_->db(), "SELECT station, source FROM frames WHERE id = ?1");
    s.bind(1, id);
    if (!s.ok() || s.step() != SQLITE_ROW) return std::nullopt;
    HistoryBeacon b;
    b.id = id;
    b.time = *time;
    // The frame's first-reception station comes first, followed by the stations of its later
    // receptions in time order, each name once.
    b.stations.push_back(stationName(s.integer(0)));
    b.source = sourceName(s.integer(1));
    Statement more(archive_->db(),
                   "SELECT s.name FROM more_receptions m JOIN stations s ON s.id = m.station "
                   "WHERE m.frame = ?1 ORDER BY m.time");
    more.bind(1, id);
    while (more.ok() && more.step() == SQLITE_ROW) {
        std::string name = more.text(0);
        if (std::find(b.stations.begin(), b.stations.end(), name) == b.stations.end()) {
            b.stations.push_back(std::move(name));
        }
    }
    return b;
}

std::optional<HistoryPassBeacons> ArchiveHistory::passOf(std::int64_t id) {
    const auto chosen = beacon(id);
    if (!chosen) return std::nullopt;
    // The pass is looked up by the station that received the chosen beacon first, and must contain
    // that beacon's time.
    const std::string& station = chosen->stations.front();
    const auto& all = allPasses();
    const auto pass = std::find_if(all.begin(), all.end(), [&](const HistoryPass& p) {
        return p.station == station && chosen->time >= p.start && chosen->time <= p.end;
    });
    if (pass == all.end()) return std::nullopt;
    HistoryPassBeacons out;
    out.pass = *pass;
    // The station's receptions in the pass: the frames it heard first, and those it heard after
    // another station.
    Statement first(archive_->db(),
                    "SELECT f.id, f.bytes FROM frames f JOIN stations s ON s.id = f.station "
                    "WHERE f.id >= ?1 AND f.id <= ?2 AND s.name = ?3");
    Statement more(archive_->db(),
                   "SELECT f.id, f.bytes, m.time FROM more_receptions m "
                   "JOIN stations s ON s.id = m.station JOIN frames f ON f.id = m.frame "
                   "WHERE m.time >= ?1 AND m.time <= ?2 AND s.name = ?3");
    if (!first.ok() || !more.ok()) {
        error_ = archive_->errorText();
        return std::nullopt;
    }
    struct Heard {
        std::int64_t time;
        std::int64_t id;
        std::array<std::uint8_t, kArchivedBeaconBytes> bytes;
    };
    std::vector<Heard> heard;
    const auto take = [&heard](std::int64_t time, std::int64_t frame,
                               std::span<const std::uint8_t> bytes) {
        if (ArchivedFrameKindOf(bytes.size()) != FrameKind::Beacon) return;
        Heard h{time, frame, {}};
        std::copy(bytes.begin(), bytes.end(), h.bytes.begin());
        heard.push_back(h);
    };
    // The first receptions are found by the pass's id range, and later receptions by their own
    // time. Both kinds are kept only when they are beacons.
    first.bind(1, FirstIdOf(pass->start)).bind(2, LastIdOf(pass->end)).bind(3, station);
    while (first.step() == SQLITE_ROW) {
        take(*TimeOfFrameId(first.integer(0)), first.integer(0), first.blob(1));
    }
    more.bind(1, pass->start).bind(2, pass->end).bind(3, station);
    while (more.step() == SQLITE_ROW) take(more.integer(2), more.integer(0), more.blob(1));
    // Orders by reception time, then by frame id. out.chosen marks the position of the chosen
    // frame.
    std::stable_sort(heard.begin(), heard.end(), [](const Heard& a, const Heard& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    for (const Heard& h : heard) {
        if (h.id == id) out.chosen = out.beacons.size();
        out.beacons.push_back({h.time, h.bytes});
    }
    return out;
}

}  // namespace plovantis
