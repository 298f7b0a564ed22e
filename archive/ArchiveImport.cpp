#include "archive/ArchiveImport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/KissReader.h"

namespace plovantis {

namespace {

constexpr std::size_t kSourceCallFirst = 8;  // after the command byte and the destination
constexpr std::size_t kCallLength = 6;
// Frames read at once when a known frame is looked for: one read then serves the next ones of
// an import in time order, and costs little more than a single frame's read otherwise.
constexpr int kReadAheadFrames = 64;
// New frames written by one statement.
constexpr int kInsertRows = 32;
// The bits a key sets in its word of the filter, from its low 24 bits (the word is chosen by its
// high half): with 8 MiB, about 1 new frame in 1000 is looked up for nothing at 3 million
// indexed keys, 1 in 20 at 10 million.
std::uint64_t FilterBits(std::uint64_t key) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= std::uint64_t{1} << ((key >> (6 * k)) & 63);
    return bits;
}
// The frames' keys sorted for a look-up, the frame's key first: key 0 is no frame's
// (FrameKey), and its one row holds the last frame_keys row merged.
const char* const kCreateIndex =
    "CREATE TABLE IF NOT EXISTS frame_index(key INTEGER NOT NULL, id INTEGER NOT NULL, "
    "PRIMARY KEY(key, id)) WITHOUT ROWID";

void PutKey(std::vector<std::uint8_t>& out, std::uint64_t key) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(key >> (8 * k)));
}

// An error's reason alone: the live notices say themselves what could not be done.
std::string ReasonOf(const std::string& error) {
    constexpr std::string_view kPrefix = "could not be written: ";
    return error.starts_with(kPrefix) ? error.substr(kPrefix.size()) : error;
}

std::uint64_t GetKey(const std::uint8_t* at) {
    std::uint64_t key = 0;
    for (int k = 0; k < 8; ++k) key |= std::uint64_t{at[k]} << (8 * k);
    return key;
}

}  // namespace

std::string SourceCallSign(std::span<const std::uint8_t> kept) {
    std::string call;
    for (std::size_t i = 0; i < kCallLength && kSourceCallFirst + i < kept.size(); ++i) {
        call += static_cast<char>(kept[kSourceCallFirst + i] >> 1);
    }
    while (!call.empty() && call.back() == ' ') call.pop_back();
    return call;
}

// --- KeyTable ---

namespace {
std::uint32_t PrintOf(std::uint64_t key) {
    const auto high = static_cast<std::uint32_t>(key >> 32);
    return high == 0 ? 1 : high;
}
std::size_t PlaceOf(std::uint32_t print, std::size_t mask) {
    return static_cast<std::size_t>((print * 0x9E3779B97F4A7C15ull) >> 24) & mask;
}
}  // namespace

bool ArchiveImport::KeyTable::hasRoom(std::size_t more) const {
    return (count_ + more) * 4 <= prints_.size() * 3;
}

void ArchiveImport::KeyTable::clear() {
    // Released, not just emptied: the larger table is made after.
    std::vector<std::uint32_t>().swap(prints_);
    std::vector<std::int64_t>().swap(ids_);
    count_ = 0;
}

void ArchiveImport::KeyTable::reserve(std::size_t keys) {
    std::size_t size = 1024;
    while (keys * 4 > size * 3) size *= 2;
    prints_.assign(size, 0);
    ids_.assign(size, 0);
    count_ = 0;
}

void ArchiveImport::KeyTable::add(std::uint64_t key, std::int64_t id) {
    // The caller made room (hasRoom, else ArchiveImport::rebuildKeys).
    const std::uint32_t print = PrintOf(key);
    const std::size_t mask = prints_.size() - 1;
    std::size_t at = PlaceOf(print, mask);
    while (prints_[at] != 0) at = (at + 1) & mask;
    prints_[at] = print;
    ids_[at] = id;
    ++count_;
}

template <typename Visit>
bool ArchiveImport::KeyTable::find(std::uint64_t key, Visit visit) const {
    if (prints_.empty()) return false;
    const std::uint32_t print = PrintOf(key);
    const std::size_t mask = prints_.size() - 1;
    for (std::size_t at = PlaceOf(print, mask); prints_[at] != 0; at = (at + 1) & mask) {
        if (prints_[at] == print && visit(ids_[at])) return true;
    }
    return false;
}

// --- KeyFilter ---

// All of a key's bits lie in one word: one cache miss a look, not one a bit.
void ArchiveImport::KeyFilter::add(std::uint64_t key) {
    if (bits_.empty()) bits_.assign(kKeyFilterBytes / 8, 0);
    bits_[(key >> 32) & (bits_.size() - 1)] |= FilterBits(key);
}

bool ArchiveImport::KeyFilter::mayHold(std::uint64_t key) const {
    if (bits_.empty()) return false;
    const std::uint64_t bits = FilterBits(key);
    return (bits_[(key >> 32) & (bits_.size() - 1)] & bits) == bits;
}

// --- ArchiveImport ---

ArchiveImport::ArchiveImport(Archive& archive, ImportSettings settings)
    : archive_(archive), settings_(std::move(settings)) {
    if (settings_.station.empty()) settings_.station = "local";
    sqlite3* db = archive_.db();
    const std::string readAhead =
        "SELECT id, station, source, bytes FROM frames WHERE id >= ?1 ORDER BY id LIMIT " +
        std::to_string(kReadAheadFrames);
    readAhead_ = Statement(db, readAhead.c_str());
    const std::string insertOne =
        "INSERT INTO frames(id, station, source, bytes) VALUES(?, ?, ?, ?)";
    insertFrame_ = Statement(db, insertOne.c_str());
    std::string insertRows = insertOne;
    for (int row = 1; row < kInsertRows; ++row) insertRows += ", (?, ?, ?, ?)";
    insertFrames_ = Statement(db, insertRows.c_str());
    insertMore_ = Statement(db,
                            "INSERT OR IGNORE INTO more_receptions(frame, station, time, source) "
                            "VALUES(?1, ?2, ?3, ?4)");
    moveMore_ = Statement(db, "UPDATE more_receptions SET frame = ?2 WHERE frame = ?1");
    dropFrame_ = Statement(db, "DELETE FROM frames WHERE id = ?1");
    lastInSecond_ = Statement(db, "SELECT max(id) FROM frames WHERE id >= ?1 AND id < ?2");
    highestId_ = Statement(db, "SELECT max(id) FROM frames");
    keysSince_ = Statement(db, "SELECT n, keys FROM frame_keys WHERE n > ?1 ORDER BY n");
    keysSizeSince_ = Statement(db, "SELECT total(length(keys)) FROM frame_keys WHERE n > ?1");
    insertKeys_ = Statement(db, "INSERT INTO frame_keys(keys) VALUES(?1)");
    keysBetween_ = Statement(db, "SELECT keys FROM frame_keys WHERE n > ?1 AND n <= ?2");
    indexTable_ = Statement(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'frame_index'");
    if (!readAhead_.ok() || !insertFrames_.ok() || !insertFrame_.ok() || !insertMore_.ok() ||
        !moveMore_.ok() || !dropFrame_.ok() || !lastInSecond_.ok() || !highestId_.ok() ||
        !keysSince_.ok() || !keysSizeSince_.ok() || !insertKeys_.ok() || !keysBetween_.ok() ||
        !indexTable_.ok()) {
        fail("cannot be used: " + archive_.errorText());
    }
    if (settings_.transactionPerFrame)
        busyTimeoutBefore_ = archive_.setBusyTimeout(kLiveBusyTimeoutMs);
}

ArchiveImport::~ArchiveImport() {
    finish();
    if (busyTimeoutBefore_ >= 0) archive_.setBusyTimeout(busyTimeoutBefore_);
}

void ArchiveImport::fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    if (inTransaction_) {
        std::string ignored;
        archive_.exec("ROLLBACK", ignored);
        inTransaction_ = false;
    }
    summaries_.clear();
    pending_.clear();
    pendingBytes_.clear();
}

void ArchiveImport::beginSource(std::string_view source) {
    source_ = ImportCounts();
    sourceName_ = source;
    sourceId_.reset();
}

void ArchiveImport::endSource(bool readWhole) {
    source_.readWhole = readWhole;
    if (!readWhole) total_.readWhole = false;
    // A source's end is a natural place to commit: its line then says what it added for good.
    if (inTransaction_) commit();
}

void ArchiveImport::rereading(bool on) {
    rereading_ = on;
    // What was read again is committed before the first live frame.
    if (!on && inTransaction_) commit();
}

bool ArchiveImport::finish() {
    if (inTransaction_) commit();
    // The end of a reception: one more try for what waits, else it is this import's error.
    if (behind() && ok() && !retry(true)) {
        const std::string missing = overflowed_
                                        ? "frames of the captures " +
                                              [this] {
                                                  std::string names;
                                                  for (const std::string& path : reread_)
                                                      names += (names.empty() ? "" : ", ") + path;
                                                  return names;
                                              }() +
                                              " (import them to complete it)"
                                        : std::to_string(held_.size()) + " frames";
        error_ = "could not be written (" + lastFailure_ + "): " + missing + " are not in it";
        held_.clear();
        overflowed_ = false;
    }
    return ok();
}

void ArchiveImport::say(const std::string& text) const {
    if (settings_.notice) settings_.notice("the archive " + archive_.path() + " " + text);
}

void ArchiveImport::capturing(std::string_view capturePath) {
    capture_ = capturePath;
    // A new day's capture while frames wait: it may have to be read again too.
    if (behind() && std::find(reread_.begin(), reread_.end(), capture_) == reread_.end()) {
        reread_.push_back(capture_);
    }
}

void ArchiveImport::tick() {
    if (behind()) retry(false);
}

void ArchiveImport::recover() {
    lastFailure_ = ReasonOf(error_);
    error_.clear();
    // Ids looked up in the rolled-back transaction may not exist.
    stationIds_.clear();
    sourceIds_.clear();
    lastStationId_.reset();
    sourceId_.reset();
    forgetReadAhead();
}

void ArchiveImport::heardLive(const HeardFrame& frame) {
    if (behind()) {
        hold(frame);
        retry(false);
        return;
    }
    const ImportCounts source = source_, total = total_;
    if (store(frame)) return;
    source_ = source, total_ = total;
    recover();
    lastTry_ = std::chrono::steady_clock::now();
    say("could not be written (" + lastFailure_ +
        "); the frames wait in memory and are written once it can be");
    hold(frame);
}

void ArchiveImport::hold(const HeardFrame& frame) {
    if (overflowed_) return;  // the capture has it, and is read again
    // The captures that hold every frame from the first that waits on.
    if (held_.empty()) reread_.assign(capture_.empty() ? 0 : 1, capture_);
    if (held_.size() >= kLiveHeldFrames) {
        held_.clear();
        held_.shrink_to_fit();
        overflowed_ = true;
        say("still cannot be written, and " + std::to_string(kLiveHeldFrames) +
            " frames wait, as many as are kept: the capture is read into it again once it can "
            "be written");
        return;
    }
    held_.push_back({std::vector<std::uint8_t>(frame.kept.begin(), frame.kept.end()), frame.length,
                     frame.time, std::string(frame.station), sourceName_});
}

bool ArchiveImport::retry(bool now) {
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - lastTry_ < kLiveRetryInterval) return false;
    lastTry_ = at;
    const std::size_t held = held_.size();
    const bool reread = overflowed_;
    if (reread ? !rereadCaptures() : !writeHeld()) return false;
    say(reread ? "can be written again; the captures were read into it again"
               : "can be written again; the " + std::to_string(held) +
                     " frames that waited are in it");
    return true;
}

// The held frames in one transaction, as they were heard.
bool ArchiveImport::writeHeld() {
    const ImportCounts source = source_, total = total_;
    const std::string current = sourceName_;
    batching_ = true;
    bool stored = true;
    for (const Held& h : held_) {
        if (h.source != sourceName_) {
            sourceName_ = h.source;
            sourceId_.reset();
        }
        if (!(stored = store({h.kept, h.length, h.time, h.station}))) break;
    }
    batching_ = false;
    if (sourceName_ != current) {
        sourceName_ = current;
        sourceId_.reset();
    }
    if (stored && commit()) {
        held_.clear();
        held_.shrink_to_fit();
        reread_.clear();
        return true;
    }
    source_ = source, total_ = total;
    recover();
    return false;
}

// Every capture recorded while frames were dropped, read as a restart reads its capture; a frame
// archived before is found and left as it is.
bool ArchiveImport::rereadCaptures() {
    ImportSettings settings = settings_;
    settings.transactionPerFrame = false;
    settings.notice = nullptr;
    for (const std::string& path : reread_) {
        ArchiveImport again(archive_, settings);
        auto m = std::make_unique<Module1>();
        StartLoad(*m);
        NullListener listener;
        const ReadOutcome read = ReadKissFile(*m, path, listener, nullptr, &again);
        if (!again.finish()) {
            lastFailure_ = ReasonOf(again.error());
            return false;
        }
        // A capture that can't be read has nothing more to give.
        if (!read.ok) say("could not read " + path + " again: " + read.reason);
        total_.queued += again.totalCounts().queued;
        total_.newBeacons += again.totalCounts().newBeacons;
        total_.newReceptions += again.totalCounts().newReceptions;
    }
    reread_.clear();
    overflowed_ = false;
    forgetReadAhead();
    return true;
}

bool ArchiveImport::begin() {
    for (;;) {
        std::string reason;
        if (!archive_.exec("BEGIN IMMEDIATE", reason)) {
            fail("could not be written: " + reason);
            return false;
        }
        inTransaction_ = true;
        transactionFrames_ = 0;
        transactionStart_ = std::chrono::steady_clock::now();
        newKeys_.clear();
        summaries_.clear();
        nextUntimed_ = 0;
        placeSecond_ = 0;
        forgetReadAhead();  // others may have written since
        // Nobody else writes until the commit: a second after the highest id is empty, and an
        // import in time order then never has to look up its places.
        const int rc = highestId_.step();
        highest_ = rc == SQLITE_ROW && !highestId_.isNull(0) ? highestId_.integer(0) : 0;
        highestId_.reset();
        if (rc != SQLITE_ROW) {
            fail("could not be read: " + archive_.errorText());
            return false;
        }
        const std::optional<bool> caughtUp = catchUp();
        if (!caughtUp) return false;
        if (*caughtUp) return true;
        // Too many keys outside the index for the table: they go into it first, in
        // transactions of their own.
        archive_.exec("ROLLBACK", reason);
        inTransaction_ = false;
        if (!mergeKeys()) return false;
    }
}

// The frames that others archived since the last look, and the keys that others merged into
// the index. False when the keys outside the index would not leave the table room for a whole
// transaction within its largest size.
std::optional<bool> ArchiveImport::catchUp() {
    const std::optional<std::int64_t> indexed = indexedUpTo();
    if (!indexed) return std::nullopt;
    if (*indexed > indexed_) {
        // Those keys are looked up in the index from now on.
        if (!filterKeys(indexed_, *indexed)) return std::nullopt;
        indexed_ = *indexed;
        keys_.clear();
        keyBlocksSeen_ = indexed_;
    }
    const std::optional<std::size_t> pairs = pairsSince(keyBlocksSeen_);
    if (!pairs) return std::nullopt;
    const std::size_t most = KeyTable::capacity(settings_.keyTableSlots);
    const std::size_t room = std::min(static_cast<std::size_t>(kImportTransactionFrames), most / 4);
    if (keys_.count() + *pairs + room > most) return false;
    if (*pairs == 0) return true;
    if (!keys_.hasRoom(*pairs)) return rebuildKeys(0);  // their pairs are in the archive
    return readKeys(keyBlocksSeen_);
}

bool ArchiveImport::prepareIndex() {
    if (idsOfKey_.ok()) return true;
    const int rc = indexTable_.step();
    const bool exists = rc == SQLITE_ROW && indexTable_.integer(0) > 0;
    indexTable_.reset();
    if (rc != SQLITE_ROW) {
        fail("could not be read: " + archive_.errorText());
        return false;
    }
    if (!exists) return false;
    sqlite3* db = archive_.db();
    indexMark_ = Statement(db, "SELECT max(id) FROM frame_index WHERE key = 0");
    idsOfKey_ = Statement(db, "SELECT id FROM frame_index WHERE key = ?1");
    insertIndexed_ = Statement(db, "INSERT OR IGNORE INTO frame_index(key, id) VALUES(?1, ?2)");
    std::string rows = "INSERT OR IGNORE INTO frame_index(key, id) VALUES(?, ?)";
    for (int row = 1; row < kInsertRows; ++row) rows += ", (?, ?)";
    insertIndexedRows_ = Statement(db, rows.c_str());
    setIndexMark_ = Statement(db, "DELETE FROM frame_index WHERE key = 0 AND id < ?1");
    if (!indexMark_.ok() || !idsOfKey_.ok() || !insertIndexed_.ok() || !insertIndexedRows_.ok() ||
        !setIndexMark_.ok()) {
        fail("cannot be used: " + archive_.errorText());
        idsOfKey_ = Statement();
        return false;
    }
    return true;
}

std::optional<std::int64_t> ArchiveImport::indexedUpTo() {
    if (!prepareIndex()) {
        if (!ok()) return std::nullopt;
        return 0;
    }
    const int rc = indexMark_.step();
    const std::int64_t mark = rc == SQLITE_ROW && !indexMark_.isNull(0) ? indexMark_.integer(0) : 0;
    indexMark_.reset();
    if (rc != SQLITE_ROW) {
        fail("could not be read: " + archive_.errorText());
        return std::nullopt;
    }
    return mark;
}

bool ArchiveImport::filterKeys(std::int64_t from, std::int64_t to) {
    keysBetween_.bind(1, from).bind(2, to);
    int rc = SQLITE_ROW;
    while ((rc = keysBetween_.step()) == SQLITE_ROW) {
        const std::span<const std::uint8_t> pairs = keysBetween_.blob(0);
        for (std::size_t k = 0; k + 16 <= pairs.size(); k += 16)
            filter_.add(GetKey(pairs.data() + k));
    }
    keysBetween_.reset();
    if (rc != SQLITE_DONE) {
        fail("could not be read: " + archive_.errorText());
        return false;
    }
    return true;
}

// Sorted by key, the pairs go into the index in key order: a transaction's rows fall on few
// pages, and each of those pages gets many. The mark moves once all of them are in, so a merge
// cut off is merely done again (a pair already in is left as it is).
bool ArchiveImport::mergeKeys() {
    // Built again afterwards (never beside the pairs of the merge), whether it works or not.
    keys_.clear();
    keyBlocksSeen_ = indexed_;
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    std::int64_t last = 0;
    std::string reason;
    if (!archive_.exec("BEGIN IMMEDIATE", reason)) {
        fail("could not be written: " + reason);
        return false;
    }
    inTransaction_ = true;
    if (!archive_.exec(kCreateIndex, reason)) {
        fail("could not be written: " + reason);
        return false;
    }
    const std::optional<std::int64_t> from = indexedUpTo();
    if (!from) return false;
    keysSince_.bind(1, *from);
    int rc = SQLITE_ROW;
    const std::size_t most = KeyTable::capacity(settings_.keyTableSlots);
    // A table's worth and at most one row (one transaction's frames) more, never grown.
    pairs.reserve(most + static_cast<std::size_t>(kImportTransactionFrames));
    while (pairs.size() < most && (rc = keysSince_.step()) == SQLITE_ROW) {
        last = keysSince_.integer(0);
        const std::span<const std::uint8_t> blob = keysSince_.blob(1);
        for (std::size_t k = 0; k + 16 <= blob.size(); k += 16) {
            pairs.emplace_back(static_cast<std::int64_t>(GetKey(blob.data() + k)),
                               static_cast<std::int64_t>(GetKey(blob.data() + k + 8)));
        }
    }
    keysSince_.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("could not be read: " + archive_.errorText());
        return false;
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (std::size_t i = 0;;) {
        const auto start = std::chrono::steady_clock::now();
        while (i < pairs.size()) {
            if ((i & 1023) < kInsertRows &&
                std::chrono::steady_clock::now() - start >= kImportTransactionTime) {
                break;
            }
            const bool whole = i + kInsertRows <= pairs.size();
            Statement& insert = whole ? insertIndexedRows_ : insertIndexed_;
            const int rows = whole ? kInsertRows : 1;
            for (int row = 0; row < rows; ++row, ++i)
                insert.bind(2 * row + 1, pairs[i].first).bind(2 * row + 2, pairs[i].second);
            if (!step(insert)) return false;
        }
        if (i == pairs.size() && last > 0) {
            setIndexMark_.bind(1, last);
            if (!step(setIndexMark_)) return false;
            insertIndexed_.bind(1, std::int64_t{0}).bind(2, last);
            if (!step(insertIndexed_)) return false;
        }
        if (!archive_.exec("COMMIT", reason)) {
            fail("could not be written: " + reason);
            return false;
        }
        inTransaction_ = false;
        if (i == pairs.size()) return true;
        // Another writer gets its turn between two parts (it looks every millisecond).
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!archive_.exec("BEGIN IMMEDIATE", reason)) {
            fail("could not be written: " + reason);
            return false;
        }
        inTransaction_ = true;
    }
}

bool ArchiveImport::indexedIds(std::uint64_t key, std::vector<std::int64_t>& ids) {
    ids.clear();
    idsOfKey_.bind(1, static_cast<std::int64_t>(key));
    int rc = SQLITE_ROW;
    while ((rc = idsOfKey_.step()) == SQLITE_ROW) ids.push_back(idsOfKey_.integer(0));
    idsOfKey_.reset();
    if (rc != SQLITE_DONE) {
        fail("could not be read: " + archive_.errorText());
        return false;
    }
    return true;
}

// How many (key, id) pairs the frame_keys rows after `since` hold; none when it failed.
std::optional<std::size_t> ArchiveImport::pairsSince(std::int64_t since) {
    keysSizeSince_.bind(1, since);
    const int rc = keysSizeSince_.step();
    const std::int64_t bytes = rc == SQLITE_ROW ? keysSizeSince_.integer(0) : 0;
    keysSizeSince_.reset();
    if (rc != SQLITE_ROW) {
        fail("could not be read: " + archive_.errorText());
        return std::nullopt;
    }
    return static_cast<std::size_t>(bytes / 16);
}

// Adds the pairs of the frame_keys rows after `since`.
bool ArchiveImport::readKeys(std::int64_t since) {
    keysSince_.bind(1, since);
    int rc = SQLITE_ROW;
    while ((rc = keysSince_.step()) == SQLITE_ROW) {
        keyBlocksSeen_ = keysSince_.integer(0);
        const std::span<const std::uint8_t> pairs = keysSince_.blob(1);
        for (std::size_t k = 0; k + 16 <= pairs.size(); k += 16) {
            keys_.add(GetKey(pairs.data() + k),
                      static_cast<std::int64_t>(GetKey(pairs.data() + k + 8)));
        }
    }
    keysSince_.reset();
    if (rc != SQLITE_DONE) {
        fail("could not be read: " + archive_.errorText());
        return false;
    }
    return true;
}

// The old table goes before the new one is made, so growing never holds both: the pairs come
// back from the archive (and this transaction's own from newKeys_).
bool ArchiveImport::rebuildKeys(std::size_t more) {
    keys_.clear();
    const std::optional<std::size_t> pairs = pairsSince(indexed_);
    if (!pairs) return false;
    keys_.reserve(*pairs + newKeys_.size() / 16 + more);
    keyBlocksSeen_ = indexed_;
    if (!readKeys(indexed_)) return false;
    for (std::size_t k = 0; k + 16 <= newKeys_.size(); k += 16) {
        keys_.add(GetKey(newKeys_.data() + k),
                  static_cast<std::int64_t>(GetKey(newKeys_.data() + k + 8)));
    }
    return true;
}

bool ArchiveImport::commit() {
    if (!inTransaction_) return ok();
    if (!writeFrames()) return false;
    if (!summaries_.flush(archive_.db())) {
        fail("could not be written: " + archive_.errorText());
        return false;
    }
    std::int64_t ownBlock = 0;
    if (!newKeys_.empty()) {
        insertKeys_.bind(1, std::span<const std::uint8_t>(newKeys_));
        if (!step(insertKeys_)) return false;
        ownBlock = sqlite3_last_insert_rowid(archive_.db());
    }
    std::string reason;
    if (!archive_.exec("COMMIT", reason)) {
        fail("could not be written: " + reason);
        return false;
    }
    inTransaction_ = false;
    // Our own block is known already; every block before it was read at the transaction's
    // start. A block another writer adds from now on is read at our next start.
    if (ownBlock != 0) keyBlocksSeen_ = ownBlock;
    newKeys_.clear();
    // Between two long transactions another writer gets its turn (it looks every millisecond).
    if (!settings_.transactionPerFrame) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

bool ArchiveImport::writeFrames() {
    const auto bindRow = [this](Statement& s, int first, const HeldFrame& frame) {
        s.bind(first, frame.id).bind(first + 1, frame.station).bind(first + 2, frame.source);
        s.bind(first + 3,
               std::span<const std::uint8_t>(pendingBytes_).subspan(frame.at, frame.size));
    };
    std::size_t i = 0;
    for (; i + kInsertRows <= pending_.size(); i += kInsertRows) {
        for (int row = 0; row < kInsertRows; ++row)
            bindRow(insertFrames_, 4 * row + 1, pending_[i + row]);
        if (!step(insertFrames_)) return false;
    }
    for (; i < pending_.size(); ++i) {
        bindRow(insertFrame_, 1, pending_[i]);
        if (!step(insertFrame_)) return false;
    }
    pending_.clear();
    pendingBytes_.clear();
    return true;
}

// Runs a statement that returns no rows; false (and the import ends) when it fails.
bool ArchiveImport::step(Statement& s) {
    const int rc = s.step();
    s.reset();
    if (rc == SQLITE_DONE) return true;
    fail("could not be written: " + archive_.errorText());
    return false;
}

std::optional<std::int64_t> ArchiveImport::idOf(std::unordered_map<std::string, std::int64_t>& ids,
                                                const char* table, std::string_view name) {
    const std::string key(name);
    if (const auto found = ids.find(key); found != ids.end()) return found->second;
    const std::string insert = std::string("INSERT OR IGNORE INTO ") + table + "(name) VALUES(?1)";
    const std::string select = std::string("SELECT id FROM ") + table + " WHERE name = ?1";
    Statement add(archive_.db(), insert.c_str());
    Statement get(archive_.db(), select.c_str());
    if (!add.ok() || !get.ok() || add.bind(1, key).step() != SQLITE_DONE ||
        get.bind(1, key).step() != SQLITE_ROW) {
        fail("could not be written: " + archive_.errorText());
        return std::nullopt;
    }
    const std::int64_t id = get.integer(0);
    ids.emplace(key, id);
    return id;
}

void ArchiveImport::heard(const HeardFrame& frame) {
    const FrameKind kind = FrameKindOf(frame.length);
    const bool beacon = kind == FrameKind::Beacon;
    if (kind == FrameKind::Other || frame.kept.size() != frame.length ||
        (!settings_.satelliteCall.empty() &&
         !SourceCallSign(frame.kept).starts_with(settings_.satelliteCall))) {
        ++source_.otherFrames;
        ++total_.otherFrames;
        return;
    }
    (beacon ? source_.beacons : source_.extendedBeacons) += 1;
    (beacon ? total_.beacons : total_.extendedBeacons) += 1;
    if (!frame.time) {
        ++source_.withoutTime;
        ++total_.withoutTime;
    }
    if (!ok()) return;
    if (settings_.transactionPerFrame && !rereading_) {
        heardLive(frame);
        return;
    }
    store(frame);
}

// Archives (and queues) one frame; commits it when each frame has its own transaction. False
// once anything failed.
bool ArchiveImport::store(const HeardFrame& frame) {
    if (!inTransaction_ && !begin()) return false;
    // Nearly every frame has the station and source of the one before: no lookup then. A
    // failure ends the import (or, live, clears these ids), so an id of a rolled-back
    // transaction is never used.
    const std::string_view station = frame.station.empty() ? settings_.station : frame.station;
    if (!sourceId_ || !lastStationId_ || station != lastStation_) {
        lastStation_ = station;
        lastStationId_ = idOf(stationIds_, "stations", station);
        sourceId_ = lastStationId_ ? idOf(sourceIds_, "sources", sourceName_) : std::nullopt;
    }
    if (!lastStationId_ || !sourceId_) return false;
    archive(frame.kept.subspan(1), frame.time, *lastStationId_, *sourceId_, source_);
    if (!ok()) return false;
    // A frame without a time cannot be uploaded (the database needs one).
    if (settings_.queueUpload && frame.station.empty() && frame.time) {
        if (!uploads_) uploads_.emplace(archive_.db());
        const QueueOutcome queued = uploads_->queue(frame.kept.subspan(1), *frame.time);
        if (queued == QueueOutcome::Failed) {
            fail("could not be written: " + archive_.errorText());
            return false;
        }
        if (queued == QueueOutcome::Queued) {
            ++source_.queued;
            ++total_.queued;
        }
    }
    ++transactionFrames_;
    if ((settings_.transactionPerFrame && !rereading_ && !batching_) ||
        transactionFrames_ >= kImportTransactionFrames ||
        ((transactionFrames_ & 1023) == 0 &&
         std::chrono::steady_clock::now() - transactionStart_ >= kImportTransactionTime)) {
        return commit();
    }
    return true;
}

std::optional<ArchiveImport::Found> ArchiveImport::find(std::uint64_t key,
                                                        std::span<const std::uint8_t> bytes) {
    // An import of frames the archive has, in their order, finds the next one here without a
    // look-up.
    if (aheadFirst_ <= aheadLast_) {
        for (std::size_t i = 0; i < aheadKeys_.size(); ++i) {
            const HeldFrame& frame = ahead_[i];
            if (aheadKeys_[i] == key && frame.size == bytes.size() &&
                std::memcmp(aheadBytes_.data() + frame.at, bytes.data(), bytes.size()) == 0) {
                return Found{frame.id, frame.station, frame.source};
            }
        }
    }
    std::optional<Found> found;
    bool readFailed = false;
    const auto isIt = [&](std::int64_t candidate) {
        if (candidate < aheadFirst_ || candidate > aheadLast_) {
            // The candidate may be one of the frames not written yet.
            if (!writeFrames()) return true;
            ahead_.clear();
            aheadKeys_.clear();
            aheadBytes_.clear();
            readAhead_.bind(1, candidate);
            int rc = SQLITE_ROW;
            while ((rc = readAhead_.step()) == SQLITE_ROW) {
                const std::span<const std::uint8_t> stored = readAhead_.blob(3);
                ahead_.push_back({readAhead_.integer(0), readAhead_.integer(1),
                                  readAhead_.integer(2), aheadBytes_.size(), stored.size()});
                aheadKeys_.push_back(FrameKey(stored));
                aheadBytes_.insert(aheadBytes_.end(), stored.begin(), stored.end());
            }
            readAhead_.reset();
            if (rc != SQLITE_DONE) {
                forgetReadAhead();
                readFailed = true;
                return true;
            }
            aheadFirst_ = candidate;
            // Fewer rows than asked for: nothing lies beyond the last one.
            aheadLast_ = ahead_.size() < static_cast<std::size_t>(kReadAheadFrames)
                             ? std::numeric_limits<std::int64_t>::max()
                             : ahead_.back().id;
        }
        const auto at =
            std::lower_bound(ahead_.begin(), ahead_.end(), candidate,
                             [](const HeldFrame& frame, std::int64_t id) { return frame.id < id; });
        if (at != ahead_.end() && at->id == candidate && at->size == bytes.size() &&
            std::memcmp(aheadBytes_.data() + at->at, bytes.data(), bytes.size()) == 0) {
            found = Found{candidate, at->station, at->source};
        }
        return found.has_value();
    };
    if (!keys_.find(key, isIt) && !readFailed && ok() && filter_.mayHold(key) &&
        indexedIds(key, indexedIds_)) {
        for (const std::int64_t candidate : indexedIds_) {
            if (isIt(candidate) || readFailed || !ok()) break;
        }
    }
    if (readFailed) fail("could not be read: " + archive_.errorText());
    if (!ok()) return std::nullopt;
    return found;
}

std::int64_t ArchiveImport::insertFrame(std::optional<std::int64_t> time, std::int64_t station,
                                        std::int64_t source, std::span<const std::uint8_t> bytes,
                                        std::uint64_t key) {
    // The id: the next place in the frame's second, or after the frames without a time. No
    // other writer adds frames during this transaction, so the place after this import's last
    // one in the same second, or a second beyond the highest id, needs no look; otherwise the
    // second's last id tells.
    const std::int64_t low = time ? FrameIdOf(*time, 0) : 1;
    const std::int64_t high = time ? FrameIdOf(*time + 1, 0) : kFirstTimedId;
    std::int64_t id = 0;
    if (time && placeSecond_ == *time) {
        id = nextPlace_;
    } else if (!time && nextUntimed_ != 0) {
        id = nextUntimed_;
    } else if (low > highest_) {
        id = low;
    }
    if (id == 0) {
        // The second's last id counts the frames not written yet.
        if (!writeFrames()) return 0;
        lastInSecond_.bind(1, low).bind(2, high);
        const int rc = lastInSecond_.step();
        id = rc == SQLITE_ROW && !lastInSecond_.isNull(0) ? lastInSecond_.integer(0) + 1 : low;
        lastInSecond_.reset();
        if (rc != SQLITE_ROW) {
            fail("could not be read: " + archive_.errorText());
            return 0;
        }
    }
    if (id >= high) {
        fail("holds too many frames of one second");
        return 0;
    }
    forgetReadAhead();
    pending_.push_back({id, station, source, pendingBytes_.size(), bytes.size()});
    pendingBytes_.insert(pendingBytes_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= static_cast<std::size_t>(kInsertRows) && !writeFrames()) return 0;
    highest_ = std::max(highest_, id);
    if (time) {
        placeSecond_ = *time;
        nextPlace_ = id + 1;
    } else {
        nextUntimed_ = id + 1;
    }
    if (!keys_.hasRoom(1) && !rebuildKeys(1)) return 0;
    keys_.add(key, id);
    PutKey(newKeys_, key);
    PutKey(newKeys_, static_cast<std::uint64_t>(id));
    return id;
}

void ArchiveImport::archive(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> time,
                            std::int64_t station, std::int64_t source, ImportCounts& counts) {
    const bool beacon = ArchivedFrameKindOf(bytes.size()) == FrameKind::Beacon;
    const std::uint64_t key = FrameKey(bytes);
    const std::optional<Found> found = find(key, bytes);
    if (!ok()) return;
    if (!found) {
        if (insertFrame(time, station, source, bytes, key) == 0) return;
        if (beacon && time) summaries_.added(*time, bytes);
        (beacon ? counts.newBeacons : counts.newExtendedBeacons) += 1;
        (beacon ? total_.newBeacons : total_.newExtendedBeacons) += 1;
        ++counts.newReceptions;
        ++total_.newReceptions;
        return;
    }
    const std::optional<std::int64_t> firstTime = TimeOfFrameId(found->id);
    if (station == found->station && time == firstTime) return;  // heard before: nothing new
    if (time && (!firstTime || *time < *firstTime)) {
        // The earliest reception now: the frame moves to its time, the one before it joins the
        // others.
        const std::int64_t id = insertFrame(time, station, source, bytes, key);
        if (id == 0) return;
        if (beacon) {
            summaries_.added(*time, bytes);
            if (firstTime) summaries_.removed(*firstTime);
        }
        moveMore_.bind(1, found->id).bind(2, id);
        if (!step(moveMore_)) return;
        insertMore_.bind(1, id).bind(2, found->station).bind(3, firstTime.value_or(kNoTime));
        insertMore_.bind(4, found->source);
        if (!step(insertMore_)) return;
        forgetReadAhead();
        dropFrame_.bind(1, found->id);
        if (!step(dropFrame_)) return;
        ++counts.newReceptions;
        ++total_.newReceptions;
        return;
    }
    insertMore_.bind(1, found->id).bind(2, station).bind(3, time.value_or(kNoTime)).bind(4, source);
    if (!step(insertMore_)) return;
    if (sqlite3_changes(archive_.db()) > 0) {
        ++counts.newReceptions;
        ++total_.newReceptions;
    }
}

}  // namespace plovantis
