#include "input/KissFrameReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

// Every x86-64 has SSE2: there the scans compare 16 bytes at a time. Elsewhere (or with
// PLOVANTIS_SCAN_PORTABLE defined) they go byte by byte.
#if (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)) && !defined(PLOVANTIS_SCAN_PORTABLE)
#include <emmintrin.h>
#define PLOVANTIS_SCAN_SSE2 1
#endif

namespace plovantis {

namespace {

// The position of the first FEND or FESC in in[from, end), or end.
std::size_t FindFendOrFesc(const std::uint8_t* in, std::size_t from, std::size_t end) {
    std::size_t i = from;
#ifdef PLOVANTIS_SCAN_SSE2
    const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    for (; i + 16 <= end; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, fend), _mm_cmpeq_epi8(block, fesc))));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; i < end; ++i) {
        if (in[i] == kFend || in[i] == kFesc) return i;
    }
    return end;
}

// The escape pairs in in[0, size): a FESC followed by TFEND or TFESC. The second byte of a pair
// is never a FESC, so pairs never overlap and are found from the neighbours alone.
std::size_t CountEscapePairs(const std::uint8_t* in, std::size_t size) {
    std::size_t pairs = 0;
    std::size_t i = 0;
#ifdef PLOVANTIS_SCAN_SSE2
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    const __m128i tfend = _mm_set1_epi8(static_cast<char>(kTfend));
    const __m128i tfesc = _mm_set1_epi8(static_cast<char>(kTfesc));
    for (; i + 17 <= size; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
        const __m128i pair =
            _mm_and_si128(_mm_cmpeq_epi8(here, fesc),
                          _mm_or_si128(_mm_cmpeq_epi8(next, tfend), _mm_cmpeq_epi8(next, tfesc)));
        pairs +=
            static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(pair))));
    }
#endif
    for (; i + 1 < size; ++i) {
        pairs += in[i] == kFesc && (in[i + 1] == kTfend || in[i + 1] == kTfesc);
    }
    return pairs;
}

bool IsPairSecond(std::uint8_t b) {
    return b == kTfend || b == kTfesc;
}

}  // namespace

KissFrameReader::KissFrameReader(FrameSink onFrame, std::size_t keepLimit, Scan scan)
    : onFrame_(std::move(onFrame)), keepLimit_(keepLimit) {
#ifdef PLOVANTIS_SCAN_SSE2
    blocks_ = scan == Scan::Fastest;
#else
    (void)scan;
    blocks_ = false;
#endif
}

void KissFrameReader::reserve(std::size_t bytes) {
    // Block stores write 16 bytes past the kept ones; the room only ever grows to the longest
    // kept frame and that slack.
    if (frame_.size() < bytes) frame_.resize(std::max(bytes, 2 * frame_.size()));
}

void KissFrameReader::append(const std::uint8_t* bytes, std::size_t count) {
    length_ += count;
    const std::size_t take = std::min(count, keepLimit_ - kept_);  // the rest is only counted
    if (take == 0) return;
    reserve(kept_ + take);
    std::memcpy(frame_.data() + kept_, bytes, take);
    kept_ += take;
}

void KissFrameReader::handOver() {
    if (length_ > 0) onFrame_(std::span<const std::uint8_t>(frame_.data(), kept_), length_);
    kept_ = 0;
    length_ = 0;
}

void KissFrameReader::discardPending() {
    kept_ = 0;
    length_ = 0;
    escapePending_ = false;
}

void KissFrameReader::finish() {
    discardPending();
}

// Up to and including the next FEND or FESC of in[from, end). A frame that lies whole in the
// chunk without escapes is handed over in place.
std::size_t KissFrameReader::scanEvent(const std::uint8_t* in, std::size_t from, std::size_t end) {
    const std::size_t at = FindFendOrFesc(in, from, end);
    if (at < end && in[at] == kFend && length_ == 0) {
        if (at > from) onFrame_({in + from, std::min(at - from, keepLimit_)}, at - from);
        return at + 1;
    }
    append(in + from, at - from);
    if (at == end) return end;
    if (in[at] == kFend) {
        handOver();
        return at + 1;
    }
    // A pair becomes one byte; a 219 followed by anything else stays as it is. The caller keeps
    // a FESC that ends the chunk for the next one, so in[at + 1] is always there.
    const std::uint8_t next = in[at + 1];
    appendByte(next == kTfend ? kFend : kFesc);
    return at + (IsPairSecond(next) ? 2 : 1);
}

// Everything kept: the rest of the frame is only counted, up to its FEND, without looking at each
// escape (a GiB of FESC must not take a step per byte).
std::size_t KissFrameReader::scanCounting(const std::uint8_t* in, std::size_t from,
                                          std::size_t end) {
    const void* hit = std::memchr(in + from, kFend, end - from);
    const std::size_t stop =
        hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in) : end;
    length_ += (stop - from) - CountEscapePairs(in + from, stop - from);
    if (!hit) return end;
    handOver();
    return stop + 1;
}

// Whole 16-byte blocks of in[from, end) while each has its neighbour bytes inside the chunk and
// the frame has room to keep: the second byte of a pair becomes the byte it stands for, and the
// first byte of each pair and each FEND are left out while the block is copied. A capture has a
// FEND or a FESC every dozen bytes or so; one by one, each would cost a mispredicted branch.
std::size_t KissFrameReader::scanBlocks(const std::uint8_t* in, std::size_t from, std::size_t end) {
    std::size_t i = from;
#ifdef PLOVANTIS_SCAN_SSE2
    const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    const __m128i tfend = _mm_set1_epi8(static_cast<char>(kTfend));
    const __m128i tfesc = _mm_set1_epi8(static_cast<char>(kTfesc));
    const __m128i tfendToFend = _mm_set1_epi8(static_cast<char>(kTfend - kFend));
    const __m128i tfescToFesc = _mm_set1_epi8(static_cast<char>(kTfesc - kFesc));
    auto load = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    auto store = [](std::uint8_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    auto mask = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
    // A run of n bytes stored at the kept end: all of them count, as many as fit are kept (the
    // others land in the slack and are overwritten).
    auto took = [this](std::size_t n) {
        length_ += n;
        kept_ = std::min(kept_ + n, keepLimit_);
    };
    alignas(16) std::uint8_t block[32] = {};  // a converted block, and room for 16-byte runs
    for (; i >= 1 && i + 17 <= end && !counting(); i += 16) {
        reserve(kept_ + 48);
        std::uint8_t* const out = frame_.data();
        const std::uint8_t* const at = in + i;
        const __m128i current = load(at);
        const __m128i isFend = _mm_cmpeq_epi8(current, fend);
        const __m128i isFesc = _mm_cmpeq_epi8(current, fesc);
        if (mask(_mm_or_si128(isFend, isFesc)) == 0 && at[-1] != kFesc) {
            store(out + kept_, current);  // nothing to convert, nothing to leave out
            took(16);
            continue;
        }
        const __m128i afterFesc = _mm_cmpeq_epi8(load(at - 1), fesc);
        const __m128i next = load(at + 1);
        const unsigned fends = mask(isFend);
        const unsigned firstOfPair = mask(_mm_and_si128(
            isFesc, _mm_or_si128(_mm_cmpeq_epi8(next, tfend), _mm_cmpeq_epi8(next, tfesc))));
        const __m128i lower = _mm_or_si128(
            _mm_and_si128(_mm_and_si128(afterFesc, _mm_cmpeq_epi8(current, tfend)), tfendToFend),
            _mm_and_si128(_mm_and_si128(afterFesc, _mm_cmpeq_epi8(current, tfesc)), tfescToFesc));
        const __m128i converted = _mm_sub_epi8(current, lower);
        unsigned leftOut = fends | firstOfPair;
        if (leftOut == 0) {
            store(out + kept_, converted);
            took(16);
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(block), converted);
        if (fends == 0) {
            // Pairs only: every byte is written, and the position moves on past those kept.
            for (unsigned k = 0; k < 16; ++k) {
                out[kept_] = block[k];
                const unsigned kept = 1u - ((firstOfPair >> k) & 1u);
                length_ += kept;
                kept_ += kept_ < keepLimit_ ? kept : 0;
            }
            continue;
        }
        std::size_t run = 0;  // first byte of the block not yet copied
        for (; leftOut != 0; leftOut &= leftOut - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(leftOut));
            store(frame_.data() + kept_, load(block + run));  // too many bytes, overwritten later
            took(k - run);
            run = k + 1;
            if ((fends >> k) & 1u) handOver();
        }
        store(frame_.data() + kept_, load(block + run));
        took(16 - run);
    }
#else
    (void)in;
    (void)end;
#endif
    return i;
}

void KissFrameReader::feed(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* const in = bytes.data();
    const std::size_t size = bytes.size();
    if (size == 0) return;
    std::size_t i = 0;
    if (escapePending_) {
        // The FESC that ended the last chunk: a pair with this chunk's first byte, or a lone 219.
        escapePending_ = false;
        appendByte(in[0] == kTfend ? kFend : kFesc);
        if (IsPairSecond(in[0])) i = 1;
    }
    // A FESC that ends the chunk may pair with the next chunk's first byte: it waits for it.
    const std::size_t end = in[size - 1] == kFesc && i < size ? size - 1 : size;
    while (i < end) {
        if (counting()) {
            i = scanCounting(in, i, end);
            continue;
        }
        if (blocks_ && i >= 1 && i + 17 <= end) {
            const std::size_t stop = scanBlocks(in, i, end);
            if (stop != i) {
                i = stop;
                // A pair cut by the last block's edge: its first byte was left out, its second
                // is still to come.
                if (in[i - 1] == kFesc && i < end && IsPairSecond(in[i])) {
                    appendByte(in[i] == kTfend ? kFend : kFesc);
                    ++i;
                }
                continue;
            }
        }
        i = scanEvent(in, i, end);
    }
    if (end < size) escapePending_ = true;
}

void AppendKissFramed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame) {
    out.push_back(kFend);
    for (const std::uint8_t b : frame) {
        if (b == kFend) {
            out.push_back(kFesc);
            out.push_back(kTfend);
        } else if (b == kFesc) {
            out.push_back(kFesc);
            out.push_back(kTfesc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kFend);
}

std::vector<std::vector<std::uint8_t>> SplitKissFrames(std::span<const std::uint8_t> content) {
    std::vector<std::vector<std::uint8_t>> frames;
    KissFrameReader reader([&](std::span<const std::uint8_t> frame, std::uint64_t) {
        frames.emplace_back(frame.begin(), frame.end());
    });
    reader.feed(content);
    reader.finish();
    return frames;
}

}  // namespace plovantis
