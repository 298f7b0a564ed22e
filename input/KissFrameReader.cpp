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

KissFrameReader::KissFrameReader(FrameSink onFrame, std::size_t keepLimit)
    : onFrame_(std::move(onFrame)), keepLimit_(keepLimit) {}

void KissFrameReader::append(const std::uint8_t* bytes, std::size_t count) {
    length_ += count;
    if (frame_.size() >= keepLimit_) return;  // the rest of a long frame is only counted
    const std::size_t room = keepLimit_ - frame_.size();
    frame_.insert(frame_.end(), bytes, bytes + std::min(count, room));
}

void KissFrameReader::emitBuffered() {
    if (length_ > 0) onFrame_(frame_, length_);
    frame_.clear();
    length_ = 0;
}

void KissFrameReader::discardPending() {
    frame_.clear();
    length_ = 0;
    escapePending_ = false;
}

void KissFrameReader::finish() {
    discardPending();
}

namespace {

// The position of the first FEND or FESC in in[from, size), or size.
std::size_t FindFendOrFesc(const std::uint8_t* in, std::size_t from, std::size_t size) {
    std::size_t i = from;
#ifdef PLOVANTIS_SCAN_SSE2
    const __m128i fend = _mm_set1_epi8(static_cast<char>(kFend));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, fend), _mm_cmpeq_epi8(block, fesc))));
        if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; i < size; ++i) {
        if (in[i] == kFend || in[i] == kFesc) return i;
    }
    return size;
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

}  // namespace

void KissFrameReader::feed(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* const in = bytes.data();
    const std::size_t size = bytes.size();
    if (size == 0) return;
    std::size_t pos = 0;
    if (escapePending_) {
        // The FESC that ended the last chunk: a pair with this chunk's first byte, or a lone 219.
        escapePending_ = false;
        const std::uint8_t first = in[0];
        if (first == kTfend || first == kTfesc) {
            appendByte(first == kTfend ? kFend : kFesc);
            pos = 1;
        } else {
            appendByte(kFesc);
        }
    }
    // Most frames lie whole in one chunk without escapes: those are handed over in place. A frame
    // with an escape, or one begun in an earlier chunk, is built in frame_.
    bool buffered = length_ > 0;
    std::size_t start = pos;  // first byte of the current piece in this chunk
    std::size_t read = pos;   // first byte not yet appended, while buffered
    while (true) {
        if (buffered && frame_.size() >= keepLimit_) {
            // Everything kept: the rest of the frame is only counted, up to its FEND, without
            // looking at each escape (a GiB of FESC must not take a step per byte).
            const void* hit = std::memchr(in + read, kFend, size - read);
            const std::size_t stop =
                hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in) : size;
            std::size_t end = stop;
            if (!hit && end > read && in[end - 1] == kFesc) {
                --end;  // may pair with the next chunk's first byte
                escapePending_ = true;
            }
            length_ += (end - read) - CountEscapePairs(in + read, end - read);
            if (!hit) return;
            emitBuffered();
            buffered = false;
            start = read = stop + 1;
            continue;
        }
        const std::size_t at = FindFendOrFesc(in, buffered ? read : start, size);
        if (at == size) break;
        if (in[at] == kFend) {
            if (buffered) {
                append(in + read, at - read);
                emitBuffered();
                buffered = false;
            } else if (at > start) {
                const std::size_t length = at - start;
                onFrame_({in + start, std::min(length, keepLimit_)}, length);
            }
            start = read = at + 1;
            continue;
        }
        if (!buffered) {
            buffered = true;
            read = start;
        }
        append(in + read, at - read);
        if (at + 1 == size) {
            escapePending_ = true;  // its partner, if any, comes with the next chunk
            return;
        }
        // A pair becomes one byte; a 219 followed by anything else stays as it is.
        const std::uint8_t next = in[at + 1];
        const bool pair = next == kTfend || next == kTfesc;
        appendByte(next == kTfend ? kFend : kFesc);
        read = at + (pair ? 2 : 1);
    }
    if (!buffered) read = start;
    if (read < size) append(in + read, size - read);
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
