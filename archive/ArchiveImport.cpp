#include "archive/ArchiveImport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "decoding/Module1.h"

namespace plovantis {

namespace {

constexpr std::size_t kSourceCallFirst = 8;  // after the command byte and the destination
constexpr std::size_t kCallLength = 6;

void PutKey(std::vector<std::uint8_t>& out, std::uint64_t key) {
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(key >> (8 * k)));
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

// --- KeyTable: open addressing, linear probing; a slot holds the key's high half and an id ---

void ArchiveImport::KeyTable::add(std::uint64_t key, std::uint32_t id) {
    if ((count_ + 1) * 4 > slots_.size() * 3) {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
        count_ = 0;
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            // A slot's place comes from the key's high half, which the slot keeps.
            std::size_t at =
                static_cast<std::size_t>((slot >> 32) * 0x9E3779B97F4A7C15ull >> 20) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = slot;
            ++count_;
        }
    }
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t high = key >> 32;
    std::size_t at = static_cast<std::size_t>(high * 0x9E3779B97F4A7C15ull >> 20) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = high << 32 | id;
    ++count_;
}

template <typename Visit>
bool ArchiveImport::KeyTable::find(std::uint64_t key, Visit visit) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t high = key >> 32;
    for (std::size_t at = static_cast<std::size_t>(high * 0x9E3779B97F4A7C15ull >> 20) & mask;
         slots_[at] != 0; at = (at + 1) & mask) {
        if ((slots_[at] >> 32) == high && visit(static_cast<std::uint32_t>(slots_[at]))) {
            return true;
        }
    }
    return false;
}

// --- ArchiveImport ---

ArchiveImport::ArchiveImport(Archive& archive, ImportSettings settings)
    : archive_(archive), settings_(std::move(settings)) {
    if (settings_.station.empty()) settings_.station = "local";
    sqlite3* db = archive_.db();
    selectFrame_ = Statement(db, "SELECT time, bytes FROM frames WHERE id = ?1");
    insertFrame_ = Statement(db, "INSERT INTO frames(id, time, bytes) VALUES(?1, ?2, ?3)");
    insertReception_ = Statement(
        db,
        "INSERT OR IGNORE INTO receptions(station, time, frame, source) VALUES(?1, ?2, ?3, ?4)");
    retime_ = Statement(db, "UPDATE frames SET time = ?2 WHERE id = ?1");
    keysSince_ =
        Statement(db, "SELECT first, hashes FROM frame_keys WHERE first >= ?1 ORDER BY first");
    insertKeys_ = Statement(db, "INSERT INTO frame_keys(first, hashes) VALUES(?1, ?2)");
    lastKeys_ =
        Statement(db, "SELECT first, length(hashes) FROM frame_keys ORDER BY first DESC LIMIT 1");
    if (!selectFrame_.ok() || !insertFrame_.ok() || !insertReception_.ok() || !retime_.ok() ||
        !keysSince_.ok() || !insertKeys_.ok() || !lastKeys_.ok()) {
        fail("cannot be used: " + archive_.errorText());
    }
}

ArchiveImport::~ArchiveImport() {
    finish();
}

void ArchiveImport::fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    if (inTransaction_) {
        std::string ignored;
        archive_.exec("ROLLBACK", ignored);
        inTransaction_ = false;
    }
}

void ArchiveImport::beginSource(std::string_view source) {
    source_ = ImportCounts();
    sourceName_ = source;
    sourceId_.reset();
}

void ArchiveImport::endSource(bool readWhole) {
    source_.readWhole = readWhole;
    if (!readWhole) total_.readWhole = false;
    // A source's end is a natural place to commit: its line can then say what it added.
    if (inTransaction_ && !settings_.transactionPerFrame) commit();
}

bool ArchiveImport::finish() {
    if (inTransaction_) commit();
    return ok();
}

bool ArchiveImport::begin() {
    std::string reason;
    if (!archive_.exec("BEGIN IMMEDIATE", reason)) {
        fail("could not be written: " + reason);
        return false;
    }
    inTransaction_ = true;
    transactionFrames_ = 0;
    transactionStart_ = std::chrono::steady_clock::now();
    newKeys_.clear();
    if (!catchUp()) return false;
    firstNewId_ = nextId_;
    return true;
}

// The frames other programs archived since the last look, and where ids go on.
bool ArchiveImport::catchUp() {
    lastKeys_.reset();
    if (lastKeys_.step() == SQLITE_ROW) {
        nextId_ = std::max(nextId_, lastKeys_.integer(0) + lastKeys_.integer(1) / 8);
    }
    lastKeys_.reset();
    if (nextId_ <= knownEnd_) return true;
    keysSince_.bind(1, knownEnd_);
    int rc = SQLITE_ROW;
    while ((rc = keysSince_.step()) == SQLITE_ROW) {
        const std::int64_t first = keysSince_.integer(0);
        const std::span<const std::uint8_t> hashes = keysSince_.blob(1);
        for (std::size_t k = 0; k + 8 <= hashes.size(); k += 8) {
            const std::uint64_t key = GetKey(hashes.data() + k);
            if (key != 0)
                keys_.add(key,
                          static_cast<std::uint32_t>(first + static_cast<std::int64_t>(k / 8)));
        }
    }
    keysSince_.reset();
    if (rc != SQLITE_DONE) {
        fail("could not be read: " + archive_.errorText());
        return false;
    }
    knownEnd_ = nextId_;
    return true;
}

bool ArchiveImport::commit() {
    if (!inTransaction_) return ok();
    if (!newKeys_.empty()) {
        insertKeys_.bind(1, firstNewId_);
        insertKeys_.bind(2, std::span<const std::uint8_t>(newKeys_));
        const int rc = insertKeys_.step();
        insertKeys_.reset();
        if (rc != SQLITE_DONE) {
            fail("could not be written: " + archive_.errorText());
            return false;
        }
    }
    std::string reason;
    if (!archive_.exec("COMMIT", reason)) {
        fail("could not be written: " + reason);
        return false;
    }
    inTransaction_ = false;
    knownEnd_ = nextId_;
    newKeys_.clear();
    return true;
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
    const bool beacon = frame.length == static_cast<std::uint64_t>(kBeaconLength);
    const bool extended = frame.length == static_cast<std::uint64_t>(kExtendedBeaconLength);
    if ((!beacon && !extended) || frame.kept.size() != frame.length ||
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
    const std::string_view station = frame.station.empty() ? settings_.station : frame.station;
    archive(frame.kept.subspan(1), frame.time, station, source_);
}

void ArchiveImport::archive(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> time,
                            std::string_view station, ImportCounts& counts) {
    if (!inTransaction_ && !begin()) return;
    // A name's id is cached once looked up; a failure ends the import, so an id of a
    // rolled-back transaction is never used.
    const std::optional<std::int64_t> stationId = idOf(stationIds_, "stations", station);
    const std::optional<std::int64_t> sourceId =
        stationId ? idOf(sourceIds_, "sources", sourceName_) : std::nullopt;
    if (!sourceId) return;

    const std::uint64_t key = FrameKey(bytes);
    std::int64_t id = 0;
    std::optional<std::int64_t> storedTime;
    bool readFailed = false;
    keys_.find(key, [&](std::uint32_t candidate) {
        selectFrame_.bind(1, static_cast<std::int64_t>(candidate));
        const int rc = selectFrame_.step();
        bool same = false;
        if (rc == SQLITE_ROW) {
            const std::span<const std::uint8_t> stored = selectFrame_.blob(1);
            same = stored.size() == bytes.size() &&
                   std::memcmp(stored.data(), bytes.data(), bytes.size()) == 0;
            if (same) {
                id = candidate;
                if (!selectFrame_.isNull(0)) storedTime = selectFrame_.integer(0);
            }
        } else if (rc != SQLITE_DONE) {
            readFailed = true;
        }
        selectFrame_.reset();
        return same || readFailed;
    });
    if (readFailed) {
        fail("could not be read: " + archive_.errorText());
        return;
    }
    const bool beacon = bytes.size() == kArchivedBeaconBytes;
    if (id == 0) {
        id = nextId_;
        insertFrame_.bind(1, id).bind(2, time).bind(3, bytes);
        const int rc = insertFrame_.step();
        insertFrame_.reset();
        if (rc != SQLITE_DONE) {
            fail("could not be written: " + archive_.errorText());
            return;
        }
        ++nextId_;
        keys_.add(key, static_cast<std::uint32_t>(id));
        PutKey(newKeys_, key);
        (beacon ? counts.newBeacons : counts.newExtendedBeacons) += 1;
        (beacon ? total_.newBeacons : total_.newExtendedBeacons) += 1;
        storedTime = time;
    }
    insertReception_.bind(1, *stationId)
        .bind(2, time.value_or(kNoTime))
        .bind(3, id)
        .bind(4, *sourceId);
    int rc = insertReception_.step();
    insertReception_.reset();
    if (rc == SQLITE_DONE && sqlite3_changes(archive_.db()) > 0) {
        ++counts.newReceptions;
        ++total_.newReceptions;
        if (time && (!storedTime || *time < *storedTime)) {
            retime_.bind(1, id).bind(2, *time);
            rc = retime_.step();
            retime_.reset();
        }
    }
    if (rc != SQLITE_DONE) {
        fail("could not be written: " + archive_.errorText());
        return;
    }
    ++transactionFrames_;
    if (settings_.transactionPerFrame || transactionFrames_ >= kImportTransactionFrames ||
        ((transactionFrames_ & 1023) == 0 &&
         std::chrono::steady_clock::now() - transactionStart_ >= kImportTransactionTime)) {
        commit();
    }
}

}  // namespace plovantis
