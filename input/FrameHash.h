#pragma once
// Which frames a load has already decoded, without keeping the frames.
// In:  the bytes of each frame (whole, however long), hashed with a key drawn per load.
// Out: a 128-bit hash per frame, and a set of them that says whether a hash is new.
// SipHash-2-4 with 128-bit output: two different frames give the same hash with a chance of
// about 2^-128 per pair, and as the key is drawn at random for each load, nobody can make up
// a frame that takes the place of another. The set keeps 16 bytes per distinct frame (and the
// free slots of its table), so its memory follows the distinct frames, never the file sizes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plovantis {

struct FrameHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    friend bool operator==(const FrameHash&, const FrameHash&) = default;
};

using HashKey = std::array<std::uint8_t, 16>;

// A key from the system's random source.
HashKey RandomHashKey();

// SipHash-2-4, 128-bit output, fed in pieces of any size.
class SipHash128 {
  public:
    explicit SipHash128(const HashKey& key);
    void update(std::span<const std::uint8_t> bytes);
    // The hash of everything fed; the hasher is then used up.
    FrameHash finish();
    // The 16 output bytes as the reference implementation writes them (low half first, each
    // little-endian).
    static std::array<std::uint8_t, 16> Bytes(const FrameHash& hash);

  private:
    void compress(std::uint64_t word);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t total_ = 0;  // bytes fed
    std::uint64_t tail_ = 0;   // bytes of an incomplete word, little-endian
};

// The hashes of the frames seen so far: open addressing, grown at half full.
class SeenFrames {
  public:
    // True when the hash was not in the set (it is now).
    bool insert(const FrameHash& hash);
    // Room for `more` further hashes without growing on the way: a table much larger than the
    // caches, grown in steps, costs a cache miss per hash again at every step.
    void reserve(std::size_t more);
    // Brings the hash's first slot into the cache ahead of its insert: inserts into a large
    // table wait on memory, and a few of them can wait at the same time.
    void prefetch(const FrameHash& hash) const;
    std::size_t size() const { return count_ + (zeroSeen_ ? 1 : 0); }

  private:
    void growTo(std::size_t slots);

    // An all-zero slot is free; a zero hash is kept aside.
    std::vector<FrameHash> slots_;
    std::size_t count_ = 0;
    bool zeroSeen_ = false;
};

}  // namespace plovantis
