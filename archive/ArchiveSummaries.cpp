/*
 * Keeps, per time bucket, every channel's minimum, maximum and sum over the archived beacons, and
 * reads and writes those rows in the summaries table. BucketSummary gathers beacons one by one or
 * merges whole buckets, and turns its channel arrays into the stored bytes and back; the older
 * 16-bytes-a-channel form is told from the compact one only by its size. SummaryWriter collects
 * one transaction's additions per narrow bucket and the narrow buckets that lost a beacon, and
 * flush writes the narrow rows first and then derives each wider width from them, all through the
 * prepared statements of Rows. The two schema upgrades run as repeated steps that keep their
 * resume point in a small table of their own and drop it when the last step finishes.
 */
#include "archive/ArchiveSummaries.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "decoding/Channels.h"
#include "decoding/Decoder.h"

namespace plovantis {

namespace {

// How a channel is kept in a stored bucket: left out (the reserved rows, which no chart shows),
// as its count of ones (a flag: its minimum and maximum follow from that and the bucket's count),
// or as its minimum in the field's own width, then the distance to the maximum and the sum above
// count x minimum as variable-length integers, which stay a byte or two for a channel that
// barely moves within a bucket. Channels follow each other in the table's order.
enum class Kept : std::uint8_t { Left, Ones, Number };
// width is the byte count of the stored minimum and is used only for Number; isSigned says whether
// that minimum is sign-extended when read back.
struct KeptChannel {
    Kept how;
    int width;
    bool isSigned;
};

// Built at compile time from the channel table, in the same order, so channelBytes, ReadKept and
// SkipKept all walk the channels in one agreed sequence.
constexpr std::array<KeptChannel, kChannelCount> kKept = [] {
    std::array<KeptChannel, kChannelCount> kept{};
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        const FieldKindFacts& facts = FactsOf(kChannels[c].field);
        if (IsReserved(kChannels[c])) {
            kept[c] = {Kept::Left, 0, false};
        } else if (kChannels[c].field == FieldKind::Bit) {
            kept[c] = {Kept::Ones, 0, false};
        } else {
            kept[c] = {Kept::Number, facts.width, facts.isSigned};
        }
    }
    return kept;
}();

// The summaries as first stored: 16 bytes a channel (min, max as int32, sum as int64). The
// compact form is told from it by its size: one that happens to come out at this size gets a
// zero byte more.
constexpr std::size_t kWideChannelBytes = 16;
// The whole per-channel part of the first form: the channel count times 16 bytes.
constexpr std::size_t kWideStoredBytes = kChannels.size() * kWideChannelBytes;

// Seven bits a byte, lowest first, the high bit set on every byte but the last; 300 (0x12C)
// becomes 0xAC 0x02.
void PutVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Reads the stored channels one after the other; fails (and stays failed) past the end.
class StoredReader {
  public:
    // Holds only pointers into bytes, so the span's storage must outlive the reader.
    explicit StoredReader(std::span<const std::uint8_t> bytes)
        : at_(bytes.data()), end_(at_ + bytes.size()) {}
    bool ok() const { return ok_; }
    // What is left after the last channel: nothing, or the one pad byte.
    bool atEnd() const { return ok_ && (at_ == end_ || (end_ - at_ == 1 && *at_ == 0)); }
    // At most ten bytes are taken (shifts 0 to 63). Running out of bytes, or ten bytes that all
    // have the high bit set, marks the reader failed and yields 0; later reads still run, but ok()
    // and atEnd() stay false.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == end_) break;
            const std::uint8_t b = *at_++;
            value |= std::uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return value;
        }
        ok_ = false;
        return 0;
    }
    // Little-endian, width bytes. Too few bytes left fails without moving the position.
    std::int64_t fixed(int width, bool isSigned) {
        if (end_ - at_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint64_t bits = 0;
        for (int k = 0; k < width; ++k) bits |= std::uint64_t{at_[k]} << (8 * k);
        at_ += width;
        // Sign extension from the field's top bit: width 2 with bytes 0xFF 0xFF gives 65535, whose
        // bit 15 is set, so 65535 - 65536 = -1.
        const int top = 8 * width - 1;
        if (isSigned && ((bits >> top) & 1) != 0)
            return static_cast<std::int64_t>(bits) - (std::int64_t{1} << (top + 1));
        return static_cast<std::int64_t>(bits);
    }
    void skipVarint() { (void)varint(); }

  private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    bool ok_ = true;
};

// One channel of a stored bucket, raw: min, max and sum.
struct RawChannel {
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::int64_t sum = 0;
};

// count must be the bucket's beacon count, since both kept forms rebuild from it. Ones: 5 ones in
// 5 beacons give min 1, max 1, sum 5; 3 ones in 5 give min 0, max 1, sum 3. Number: min -3, span
// 5, above 6 and count 4 give max 2 and sum -12 + 6 = -6. Left channels come back as zeros.
RawChannel ReadKept(StoredReader& in, const KeptChannel& kept, std::int64_t count) {
    RawChannel r;
    switch (kept.how) {
        case Kept::Left:
            break;
        case Kept::Ones: {
            const auto ones = static_cast<std::int64_t>(in.varint());
            r.min = ones == count ? 1 : 0;
            r.max = ones > 0 ? 1 : 0;
            r.sum = ones;
            break;
        }
        case Kept::Number: {
            const std::int64_t min = in.fixed(kept.width, kept.isSigned);
            const std::uint64_t span = in.varint();
            const std::uint64_t above = in.varint();
            r.min = static_cast<std::int32_t>(min);
            r.max = static_cast<std::int32_t>(static_cast<std::uint64_t>(min) + span);
            // Unsigned arithmetic: the sum comes back exactly as it was computed, wrapped or not.
            r.sum = static_cast<std::int64_t>(
                static_cast<std::uint64_t>(min) * static_cast<std::uint64_t>(count) + above);
            break;
        }
    }
    return r;
}

// Moves past one channel without decoding it, to reach a later channel; the sign does not change
// how many bytes a minimum takes, so false is passed.
void SkipKept(StoredReader& in, const KeptChannel& kept) {
    if (kept.how == Kept::Ones) {
        in.skipVarint();
    } else if (kept.how == Kept::Number) {
        (void)in.fixed(kept.width, false);
        in.skipVarint();
        in.skipVarint();
    }
}

// The first stored form, channel c.
RawChannel ReadWide(std::span<const std::uint8_t> stored, std::size_t c);

// Rounds toward minus infinity, where C++ division truncates toward zero: -1 / 120 gives 0 with
// remainder -1, and the signs differ, so the result is -1. b must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Time 250 gives bucket 2, the seconds [240, 360); time -1 gives bucket -1, [-120, 0).
std::int64_t NarrowBucketOf(std::int64_t time) {
    return FloorDiv(time, kSummaryWidths[0]);
}

// Little-endian, keeping only the low bytes; higher bytes of value are dropped.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// The inverse of Put for the same byte count.
std::uint64_t Get(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) value |= std::uint64_t{at[k]} << (8 * k);
    return value;
}

// Channel c of the first form starts at c x 16: min as int32, max as int32, sum as int64, all
// little-endian. The caller must have checked that stored is kWideStoredBytes long.
RawChannel ReadWide(std::span<const std::uint8_t> stored, std::size_t c) {
    const std::uint8_t* at = stored.data() + c * kWideChannelBytes;
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(at, 4))),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(at + 4, 4))),
            static_cast<std::int64_t>(Get(at + 8, 8))};
}

// A view of the string's bytes, valid only while s lives unchanged.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The summaries table's rows of one width, read and written.
class Rows {
  public:
    // Prepares all five statements once per Rows; ok() must be checked before any method is used.
    // INSERT OR REPLACE overwrites because (width, bucket) is the table's primary key.
    explicit Rows(sqlite3* db)
        : get_(db,
               "SELECT first, last, count, channels FROM summaries WHERE width = ?1 AND bucket = "
               "?2"),
          range_(db,
                 "SELECT first, last, count, channels FROM summaries WHERE width = ?1 AND "
                 "bucket >= ?2 AND bucket < ?3"),
          put_(db,
               "INSERT OR REPLACE INTO summaries(width, bucket, first, last, count, channels) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"),
          drop_(db, "DELETE FROM summaries WHERE width = ?1 AND bucket = ?2"),
          frames_(db, "SELECT id, bytes FROM frames WHERE id >= ?1 AND id < ?2") {}

    bool ok() const { return get_.ok() && range_.ok() && put_.ok() && drop_.ok() && frames_.ok(); }

    // The stored bucket merged into s; false when it could not be read.
    bool mergeStored(std::int64_t width, std::int64_t bucket, BucketSummary& s) {
        // A missing row counts as success and leaves s unchanged; with the primary key at most one
        // row matches, so one step suffices.
        get_.bind(1, width).bind(2, bucket);
        const int rc = get_.step();
        bool good = rc == SQLITE_DONE;
        if (rc == SQLITE_ROW) good = mergeRow(get_, s);
        // Reset so the statement can be bound and stepped again for the next bucket.
        get_.reset();
        return good;
    }
    // The narrow rows of [from, to) merged into s.
    bool mergeNarrow(std::int64_t from, std::int64_t to, BucketSummary& s) {
        // from and to are narrow bucket numbers, not seconds. Stops at the first unreadable row,
        // and succeeds only when the rows ran out normally.
        range_.bind(1, kSummaryWidths[0]).bind(2, from).bind(3, to);
        int rc = SQLITE_ROW;
        bool good = true;
        while (good && (rc = range_.step()) == SQLITE_ROW) good = mergeRow(range_, s);
        range_.reset();
        return good && rc == SQLITE_DONE;
    }
    // The beacons of the frames table in [from, to) seconds.
    bool fromFrames(std::int64_t from, std::int64_t to, BucketSummary& s) {
        // Only frames whose stored size says beacon are added, each at the time its id carries.
        frames_.bind(1, FrameIdOf(from, 0)).bind(2, FrameIdOf(to, 0));
        int rc = SQLITE_ROW;
        while ((rc = frames_.step()) == SQLITE_ROW) {
            const std::span<const std::uint8_t> bytes = frames_.blob(1);
            if (ArchivedFrameKindOf(bytes.size()) == FrameKind::Beacon)
                s.add(*TimeOfFrameId(frames_.integer(0)), bytes);
        }
        frames_.reset();
        return rc == SQLITE_DONE;
    }
    // Writes s (or removes the row when s holds nothing).
    bool write(std::int64_t width, std::int64_t bucket, const BucketSummary& s) {
        // An empty result removes the row, so a bucket whose last beacon was forgotten leaves no
        // row with count 0.
        if (s.count == 0) {
            drop_.bind(1, width).bind(2, bucket);
            const int rc = drop_.step();
            drop_.reset();
            return rc == SQLITE_DONE;
        }
        // The bytes live in a local until after the step and reset, so the bound view stays valid.
        const std::string channels = s.channelBytes();
        put_.bind(1, width).bind(2, bucket).bind(3, s.first).bind(4, s.last).bind(5, s.count);
        put_.bind(6, Bytes(channels));
        const int rc = put_.step();
        put_.reset();
        return rc == SQLITE_DONE;
    }

  private:
    // count is set before the channels are read because the compact form is rebuilt from it. An
    // unreadable blob merges nothing.
    static bool mergeRow(Statement& row, BucketSummary& s) {
        BucketSummary stored;
        stored.first = row.integer(0);
        stored.last = row.integer(1);
        stored.count = row.integer(2);
        if (!stored.readChannelBytes(row.blob(3))) return false;
        s.merge(stored);
        return true;
    }

    // Each statement is bound, stepped and reset inside one method, so none is left mid-query
    // between calls.
    Statement get_, range_, put_, drop_, frames_;
};

}  // namespace

// --- BucketSummary ---

void BucketSummary::add(std::int64_t time, std::span<const std::uint8_t> bytes) {
    // Filled without zeroing the whole array first: this runs for every archived beacon.
    std::array<std::uint8_t, kBeaconLength> frame;
    // The bytes come without the command byte, so a zero is put in front; longer input is cut to
    // the frame, shorter input padded with zeros.
    frame[0] = 0;  // the command byte
    const std::size_t n = std::min(bytes.size(), frame.size() - 1);
    std::copy_n(bytes.begin(), n, frame.begin() + 1);
    std::fill(frame.begin() + 1 + static_cast<std::ptrdiff_t>(n), frame.end(), std::uint8_t{0});
    std::array<std::int32_t, kChannelCount> raw;
    ReadBeaconRaw(frame, raw);
    // Separate passes without a branch inside.
    if (count == 0) {
        // The first beacon sets the extremes outright; merging with the zero-initialised arrays
        // would otherwise pull every minimum and maximum toward 0.
        min = raw;
        max = raw;
        first = last = time;
    } else {
        for (std::size_t c = 0; c < raw.size(); ++c) min[c] = std::min(min[c], raw[c]);
        for (std::size_t c = 0; c < raw.size(); ++c) max[c] = std::max(max[c], raw[c]);
        first = std::min(first, time);
        last = std::max(last, time);
    }
    // Each int32 value is widened into its int64 sum.
    for (std::size_t c = 0; c < raw.size(); ++c) sum[c] += raw[c];
    ++count;
}

// An empty side contributes nothing: an empty other is ignored and an empty this takes other
// whole, first and last included, so the zeros of an empty summary never reach min, max, first or
// last. flush relies on this for default-made entries.
void BucketSummary::merge(const BucketSummary& other) {
    if (other.count == 0) return;
    if (count == 0) {
        *this = other;
        return;
    }
    for (std::size_t c = 0; c < kChannels.size(); ++c) {
        min[c] = std::min(min[c], other.min[c]);
        max[c] = std::max(max[c], other.max[c]);
        sum[c] += other.sum[c];
    }
    first = std::min(first, other.first);
    last = std::max(last, other.last);
    count += other.count;
}

// Example: a signed 2-byte channel with min -3, max 2, sum -6 over 4 beacons becomes 0xFD 0xFF,
// varint 5, varint 6: four bytes instead of sixteen. The reserve is only a size guess.
std::string BucketSummary::channelBytes() const {
    std::string out;
    out.reserve(kWideStoredBytes / 3);
    for (std::size_t c = 0; c < kKept.size(); ++c) {
        const KeptChannel& kept = kKept[c];
        if (kept.how == Kept::Ones) {
            PutVarint(out, static_cast<std::uint64_t>(sum[c]));
        } else if (kept.how == Kept::Number) {
            // The minimum is sign-extended to 64 bits; Put keeps its low width bytes, and fixed()
            // sign-extends them back for signed fields.
            const auto low = static_cast<std::uint64_t>(static_cast<std::int64_t>(min[c]));
            Put(out, low, kept.width);
            PutVarint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(max[c]) - min[c]));
            // Every value is at least the minimum, so sum minus count x minimum is never negative
            // and stays small when the channel barely moves; unsigned arithmetic makes it wrap the
            // same way ReadKept unwraps it.
            PutVarint(out,
                      static_cast<std::uint64_t>(sum[c]) - low * static_cast<std::uint64_t>(count));
        }
    }
    // A compact blob of exactly the wide size would be read as the first form; the extra zero
    // changes the size, and atEnd() accepts it.
    if (out.size() == kWideStoredBytes) out.push_back(0);
    return out;
}

// With the first form count is not used. On failure the arrays may already hold some decoded
// channels, so callers discard or rebuild the summary.
bool BucketSummary::readChannelBytes(std::span<const std::uint8_t> stored) {
    if (stored.size() == kWideStoredBytes) {
        for (std::size_t c = 0; c < kChannels.size(); ++c) {
            const RawChannel r = ReadWide(stored, c);
            min[c] = r.min;
            max[c] = r.max;
            sum[c] = r.sum;
        }
        return true;
    }
    StoredReader in(stored);
    for (std::size_t c = 0; c < kKept.size(); ++c) {
        const RawChannel r = ReadKept(in, kKept[c], count);
        min[c] = r.min;
        max[c] = r.max;
        sum[c] = r.sum;
    }
    // False both when a read ran past the end and when bytes are left over beyond the one pad
    // byte.
    return in.atEnd();
}

// Decided by size alone, matching how readChannelBytes picks the form.
bool IsCompactSummary(std::span<const std::uint8_t> stored) {
    return stored.size() != kWideStoredBytes;
}

// Decodes only the asked channel. An out-of-range channel or an unreadable compact blob returns
// first, last and count with the SampleSummary defaults for the rest. The compact form is not
// checked for trailing bytes here.
SampleSummary ChannelOfBucket(std::int64_t first, std::int64_t last, std::int64_t count,
                              std::span<const std::uint8_t> stored, int channel) {
    SampleSummary s;
    s.first = first;
    s.last = last;
    s.count = count;
    const auto c = static_cast<std::size_t>(channel);
    if (c >= kChannels.size()) return s;
    RawChannel r;
    if (stored.size() == kWideStoredBytes) {
        r = ReadWide(stored, c);
    } else {
        StoredReader in(stored);
        // The channels before c are skipped in table order to reach c's bytes.
        for (std::size_t k = 0; k < c; ++k) SkipKept(in, kKept[k]);
        r = ReadKept(in, kKept[c], count);
        if (!in.ok()) return s;
    }
    // Raw values are divided by the channel's divisor, unless it is 1: with divisor 10 a raw
    // minimum of 235 becomes 23.5.
    const double divisor = kChannels[c].divisor;
    const auto scaled = [divisor](double raw) { return divisor != 1 ? raw / divisor : raw; };
    s.min = scaled(r.min);
    s.max = scaled(r.max);
    s.sum = scaled(static_cast<double>(r.sum));
    return s;
}

// --- SummaryWriter ---

void SummaryWriter::added(std::int64_t time, std::span<const std::uint8_t> bytes) {
    // Pointers into a std::map stay valid while other entries are inserted, so last_ can be kept
    // until clear() empties the map; last_ is tested for null because bucket 0 is a real bucket.
    const std::int64_t bucket = NarrowBucketOf(time);
    if (last_ == nullptr || bucket != lastBucket_) {
        last_ = &added_[bucket];
        lastBucket_ = bucket;
    }
    last_->add(time, bytes);
}

// Only marked: a minimum or maximum cannot be taken back out of a summary, so flush rebuilds the
// bucket from the frames.
void SummaryWriter::removed(std::int64_t time) {
    stale_.insert(NarrowBucketOf(time));
}

// last_ is reset with the map, since it would otherwise point at a freed entry.
void SummaryWriter::clear() {
    added_.clear();
    stale_.clear();
    last_ = nullptr;
}

// On failure nothing is cleared, so the gathered changes are kept.
bool SummaryWriter::flush(sqlite3* db) {
    if (empty()) return true;
    Rows rows(db);
    if (!rows.ok()) return false;
    const std::int64_t narrow = kSummaryWidths[0];
    // The narrow buckets: those that lost a beacon from the frames (which hold this
    // transaction's own frames too), the others by adding what came.
    for (const std::int64_t bucket : stale_) {
        BucketSummary s;
        // Narrow bucket numbers are turned into seconds for the frames query.
        if (!rows.fromFrames(bucket * narrow, (bucket + 1) * narrow, s)) return false;
        if (!rows.write(narrow, bucket, s)) return false;
    }
    for (const auto& [bucket, s] : added_) {
        // A stale bucket was already rebuilt from the frames, which include its new beacons;
        // merging them too would count them twice.
        if (stale_.contains(bucket)) continue;
        BucketSummary merged = s;
        if (!rows.mergeStored(narrow, bucket, merged) || !rows.write(narrow, bucket, merged))
            return false;
    }
    // The wider buckets: again from the narrow rows where one of them lost a beacon, by adding
    // what came elsewhere.
    for (std::size_t level = 1; level < kSummaryWidths.size(); ++level) {
        // Every wider level is built from the narrow rows: level 1 uses 1200 / 120 = 10 narrow
        // buckets a bucket, level 2 uses 14400 / 120 = 120.
        const std::int64_t ratio = kSummaryWidths[level] / narrow;
        std::set<std::int64_t> again;
        // Narrow bucket 25 lies in wide bucket 2 at level 1, which covers narrow buckets 20 to 29.
        for (const std::int64_t bucket : stale_) again.insert(FloorDiv(bucket, ratio));
        std::map<std::int64_t, BucketSummary> adds;
        for (const auto& [bucket, s] : added_) {
            const std::int64_t wide = FloorDiv(bucket, ratio);
            // The entry is default-made empty, so its first merge copies s whole.
            if (!again.contains(wide)) adds[wide].merge(s);
        }
        for (const std::int64_t wide : again) {
            BucketSummary s;
            // The narrow rows written above are read back, so the wide bucket agrees with them.
            if (!rows.mergeNarrow(wide * ratio, (wide + 1) * ratio, s) ||
                !rows.write(kSummaryWidths[level], wide, s))
                return false;
        }
        for (auto& [wide, s] : adds) {
            if (!rows.mergeStored(kSummaryWidths[level], wide, s) ||
                !rows.write(kSummaryWidths[level], wide, s))
                return false;
        }
    }
    // Cleared only once every row was written.
    clear();
    return true;
}

// --- the upgrade from schema 1 ---

SchemaUpgrade SummariesUpgrade(std::int64_t framesPerStep) {
    // A step that is cut off before commit leaves the progress row as it was, and the next call
    // reads the same frames again.
    return {1, [framesPerStep](sqlite3* db) {
                using Progress = SchemaUpgrade::Progress;
                // The next frame id to read is kept in a table of its own until the end, so a
                // step cut off anywhere starts again where the last committed one ended.
                if (sqlite3_exec(db,
                                 "CREATE TABLE IF NOT EXISTS summaries(width INTEGER NOT NULL, "
                                 "bucket INTEGER NOT NULL, first INTEGER NOT NULL, last INTEGER "
                                 "NOT NULL, count INTEGER NOT NULL, channels BLOB NOT NULL, "
                                 "PRIMARY KEY(width, bucket)) WITHOUT ROWID;"
                                 "CREATE TABLE IF NOT EXISTS summaries_upgrade(next INTEGER);",
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
                    return Progress::Failed;
                // With no progress row the scan starts at kFirstTimedId.
                std::int64_t next = kFirstTimedId;
                {
                    Statement s(db, "SELECT next FROM summaries_upgrade");
                    if (!s.ok()) return Progress::Failed;
                    if (s.step() == SQLITE_ROW) next = s.integer(0);
                }
                SummaryWriter writer;
                Statement frames(db, "SELECT id, bytes FROM frames WHERE id >= ?1 ORDER BY id");
                if (!frames.ok()) return Progress::Failed;
                frames.bind(1, next);
                std::int64_t read = 0;
                std::int64_t lastBucket = 0;
                bool more = false;
                int rc = SQLITE_ROW;
                while ((rc = frames.step()) == SQLITE_ROW) {
                    const std::int64_t id = frames.integer(0);
                    const std::int64_t time = *TimeOfFrameId(id);
                    const std::int64_t bucket = NarrowBucketOf(time);
                    // A step stops only where a new narrow bucket starts, so each narrow bucket's
                    // frames are read in one step: with framesPerStep 100000, frames past that
                    // number keep being read while they share the last bucket.
                    if (read >= framesPerStep && bucket != lastBucket) {
                        next = id;
                        more = true;
                        break;
                    }
                    const std::span<const std::uint8_t> bytes = frames.blob(1);
                    if (ArchivedFrameKindOf(bytes.size()) == FrameKind::Beacon)
                        writer.added(time, bytes);
                    lastBucket = bucket;
                    ++read;
                }
                // After a break rc is still SQLITE_ROW, so only a scan that ran out is checked for
                // an error.
                if (!more && rc != SQLITE_DONE) return Progress::Failed;
                // The read is reset before flush writes.
                frames.reset();
                if (!writer.flush(db)) return Progress::Failed;
                // Nothing left: the progress table is dropped and the upgrade is done.
                if (!more) {
                    return sqlite3_exec(db, "DROP TABLE summaries_upgrade", nullptr, nullptr,
                                        nullptr) == SQLITE_OK
                               ? Progress::Done
                               : Progress::Failed;
                }
                // Delete then insert keeps exactly one progress row.
                Statement keep(db, "DELETE FROM summaries_upgrade");
                Statement put(db, "INSERT INTO summaries_upgrade(next) VALUES(?1)");
                if (!keep.ok() || !put.ok() || keep.step() != SQLITE_DONE ||
                    put.bind(1, next).step() != SQLITE_DONE)
                    return Progress::Failed;
                return Progress::More;
            }};
}

// --- the upgrade from schema 3: the summaries stored compactly ---

SchemaUpgrade CompactSummariesUpgrade(std::int64_t rowsPerStep) {
    // A step that is cut off before commit leaves the progress row unchanged.
    return {3, [rowsPerStep](sqlite3* db) {
                using Progress = SchemaUpgrade::Progress;
                // The last row done is kept in a table of its own until the end, so a step cut
                // off anywhere starts again after the last committed one.
                if (sqlite3_exec(db,
                                 "CREATE TABLE IF NOT EXISTS summaries_compact(width INTEGER, "
                                 "bucket INTEGER)",
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
                    return Progress::Failed;
                // The smallest key, so the first step reads from the first row.
                std::int64_t width = std::numeric_limits<std::int64_t>::min();
                std::int64_t bucket = std::numeric_limits<std::int64_t>::min();
                {
                    Statement s(db, "SELECT width, bucket FROM summaries_compact");
                    if (!s.ok()) return Progress::Failed;
                    if (s.step() == SQLITE_ROW) {
                        width = s.integer(0);
                        bucket = s.integer(1);
                    }
                }
                // readable is false for a blob that neither form decodes.
                struct Row {
                    std::int64_t width, bucket;
                    BucketSummary summary;
                    bool readable;
                };
                std::vector<Row> rows;
                std::int64_t read = 0;
                {
                    // The row-value comparison resumes after the last key done, in primary-key
                    // order, at most rowsPerStep rows.
                    Statement s(db,
                                "SELECT width, bucket, first, last, count, channels FROM "
                                "summaries WHERE (width, bucket) > (?1, ?2) ORDER BY width, "
                                "bucket LIMIT ?3");
                    if (!s.ok()) return Progress::Failed;
                    s.bind(1, width).bind(2, bucket).bind(3, rowsPerStep);
                    int rc = SQLITE_ROW;
                    while ((rc = s.step()) == SQLITE_ROW) {
                        ++read;
                        Row row{s.integer(0), s.integer(1), {}, true};
                        // The resume key advances over every row read, skipped ones too.
                        width = row.width;
                        bucket = row.bucket;
                        // Rows written compactly already (by the upgrade to the summaries that
                        // ran just before this one) stay as they are.
                        if (IsCompactSummary(s.blob(5)) && row.summary.readChannelBytes(s.blob(5)))
                            continue;
                        row.summary.first = s.integer(2);
                        row.summary.last = s.integer(3);
                        row.summary.count = s.integer(4);
                        // A blob of the wide size always reads; only a compact-sized blob that
                        // fails to decode is unreadable.
                        row.readable = row.summary.readChannelBytes(s.blob(5));
                        rows.push_back(std::move(row));
                    }
                    if (rc != SQLITE_DONE) return Progress::Failed;
                }
                // A full batch means more may follow; when exactly rowsPerStep rows remain, the
                // next step reads none and finishes.
                const bool more = read == rowsPerStep;
                Rows table(db);
                if (!table.ok()) return Progress::Failed;
                for (Row& row : rows) {
                    // A row that cannot be read is computed again from the frames.
                    if (!row.readable) {
                        // Emptied first because a failed read may have left channels partly
                        // decoded, and fromFrames adds to what is there.
                        row.summary = BucketSummary();
                        if (!table.fromFrames(row.bucket * row.width, (row.bucket + 1) * row.width,
                                              row.summary))
                            return Progress::Failed;
                    }
                    // A rebuilt row with no beacons is removed by write.
                    if (!table.write(row.width, row.bucket, row.summary)) return Progress::Failed;
                }
                if (!more) {
                    return sqlite3_exec(db, "DROP TABLE summaries_compact", nullptr, nullptr,
                                        nullptr) == SQLITE_OK
                               ? Progress::Done
                               : Progress::Failed;
                }
                // Delete then insert keeps exactly one progress row, holding the last key read.
                Statement keep(db, "DELETE FROM summaries_compact");
                Statement put(db, "INSERT INTO summaries_compact(width, bucket) VALUES(?1, ?2)");
                if (!keep.ok() || !put.ok() || keep.step() != SQLITE_DONE ||
                    put.bind(1, width).bind(2, bucket).step() != SQLITE_DONE)
                    return Progress::Failed;
                return Progress::More;
            }};
}

}  // namespace plovantis
