/*
 * Hashes frames with a keyed 128-bit SipHash and keeps the hashes seen so far in an
 * open-addressing table, so a repeated frame can be recognised. SipHash128 takes bytes through
 * update in pieces of any size, and finish then gives a FrameHash; RandomHashKey makes a key that
 * differs from run to run. SeenFrames probes linearly in a power-of-two table kept at most half
 * full. It uses the all-zero hash as its empty-slot marker and a separate flag for a frame whose
 * hash is zero.
 */
#include "input/FrameHash.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <exception>
#include <random>

namespace plovantis {

namespace {

// Reads count bytes (0 to 8) as a little-endian number; with fewer than 8, the high bytes stay
// zero, so the bytes 01 02 give 0x0201.
std::uint64_t LoadLittleEndian(const std::uint8_t* p, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{p[i]} << (8 * i);
    return word;
}

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // The word is swapped on big-endian hosts so that every host gets the same value
    // LoadLittleEndian would give.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// One SipHash round on the four state words. compress runs two rounds per message word, and finish
// runs four per output half.
inline void SipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

// Where in the table a hash starts looking: the low half is already uniform.
std::size_t HomeSlot(const FrameHash& hash, std::size_t mask) {
    // mask is the table size minus one, which needs the size to be a power of two.
    return static_cast<std::size_t>(hash.low) & mask;
}

}  // namespace

HashKey RandomHashKey() {
    HashKey key{};
    try {
        std::random_device device;
        // Each random_device call yields 32 bits, which fill four key bytes.
        for (std::size_t i = 0; i < key.size(); i += 4) {
            const std::uint32_t word = device();
            std::memcpy(key.data() + i, &word, 4);
        }
    } catch (const std::exception&) {
        // No random source on this system: the clock still makes the key differ from run to
        // run, and a collision stays as unlikely as ever for frames nobody made up for it.
        const auto now = static_cast<std::uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        // Both halves of the clock count seed the generator, and each key byte takes the low 8
        // bits of one draw.
        std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32)};
        std::mt19937 rng(seed);
        for (std::uint8_t& b : key) b = static_cast<std::uint8_t>(rng());
    }
    return key;
}

SipHash128::SipHash128(const HashKey& key) {
    // The first 16 key bytes, read little-endian, give the two key words that are mixed into the
    // initial state.
    const std::uint64_t k0 = LoadLittleEndian(key.data(), 8);
    const std::uint64_t k1 = LoadLittleEndian(key.data() + 8, 8);
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL ^ 0xee;  // 0xee: the 128-bit variant
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
}

void SipHash128::compress(std::uint64_t word) {
    v3_ ^= word;
    SipRound(v0_, v1_, v2_, v3_);
    SipRound(v0_, v1_, v2_, v3_);
    v0_ ^= word;
}

void SipHash128::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // held is the number of bytes from an earlier call still waiting in tail_ for a full word.
    std::size_t held = total_ % 8;
    total_ += left;
    if (held != 0) {
        const std::size_t take = std::min(left, 8 - held);
        // For example, after a 3-byte call, a 6-byte call puts 5 bytes into tail_ from bit 24 up,
        // compresses the full word and leaves its last byte in tail_. The state is then the same
        // as after one 9-byte call.
        tail_ |= LoadLittleEndian(p, take) << (8 * held);
        p += take;
        left -= take;
        held += take;
        if (held < 8) return;
        compress(tail_);
        tail_ = 0;
    }
    for (; left >= 8; p += 8, left -= 8) compress(Load64(p));
    // tail_ can be overwritten here because it is either empty or was just compressed.
    tail_ = LoadLittleEndian(p, left);
}

FrameHash SipHash128::finish() {
    // The final word holds the remaining bytes plus the low 8 bits of the total length in its top
    // byte; for 9 bytes it is the last byte | 9 << 56.
    compress(tail_ | (total_ << 56));
    v2_ ^= 0xee;
    // finish alters the state, so a second finish or a later update does not give the hash of the
    // same bytes again.
    for (int i = 0; i < 4; ++i) SipRound(v0_, v1_, v2_, v3_);
    FrameHash hash;
    hash.low = v0_ ^ v1_ ^ v2_ ^ v3_;
    // The high half continues from the state left by the low half, with 0xdd mixed into v1.
    v1_ ^= 0xdd;
    for (int i = 0; i < 4; ++i) SipRound(v0_, v1_, v2_, v3_);
    hash.high = v0_ ^ v1_ ^ v2_ ^ v3_;
    return hash;
}

// The low half comes first, and each half is stored least significant byte first.
std::array<std::uint8_t, 16> SipHash128::Bytes(const FrameHash& hash) {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<std::uint8_t>(hash.low >> (8 * i));
        out[8 + i] = static_cast<std::uint8_t>(hash.high >> (8 * i));
    }
    return out;
}

bool SeenFrames::insert(const FrameHash& hash) {
    // The zero hash marks empty slots, so it is tracked by zeroSeen_ instead, and only its first
    // insert returns true.
    if (hash == FrameHash{}) {
        const bool isNew = !zeroSeen_;
        zeroSeen_ = true;
        return isNew;
    }
    // The table grows before it would pass half full: with 1024 slots, the 513th hash grows it to
    // 2048. This bound always leaves an empty slot, where the probe loop below stops.
    if (2 * (count_ + 1) > slots_.size()) growTo(slots_.empty() ? 1024 : 2 * slots_.size());
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = HomeSlot(hash, mask);; i = (i + 1) & mask) {
        if (slots_[i] == hash) return false;
        if (slots_[i] == FrameHash{}) {
            slots_[i] = hash;
            ++count_;
            return true;
        }
    }
}

void SeenFrames::reserve(std::size_t more) {
    // For example, on an empty table with more = 3000, 1024 doubles to 8192, the first size of at
    // least 6000. reserve never shrinks the table.
    std::size_t slots = slots_.empty() ? 1024 : slots_.size();
    while (slots < 2 * (count_ + more)) slots *= 2;
    if (slots > slots_.size()) growTo(slots);
}

void SeenFrames::prefetch(const FrameHash& hash) const {
    if (slots_.empty()) return;
    // This is only a cache hint for the slot that insert will probe first; it changes nothing.
    __builtin_prefetch(&slots_[HomeSlot(hash, slots_.size() - 1)]);
}

void SeenFrames::growTo(std::size_t slots) {
    std::vector<FrameHash> old = std::move(slots_);
    // Old hashes are reinserted by probing without comparison, because the old table held each one
    // once. slots must be a power of two, as the mask requires.
    slots_.assign(slots, FrameHash{});
    const std::size_t mask = slots_.size() - 1;
    for (const FrameHash& hash : old) {
        if (hash == FrameHash{}) continue;
        std::size_t i = HomeSlot(hash, mask);
        while (!(slots_[i] == FrameHash{})) i = (i + 1) & mask;
        slots_[i] = hash;
    }
}

}  // namespace plovantis
