#pragma once
// KISS capture files: split at FEND (192), undo the escapes, and dispatch each frame:
// time frames set FrameTime, data frames show their call sign, 91-byte frames are decoded,
// 106-byte frames are counted.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/ByteScan.h"

namespace plovantis {

inline constexpr std::uint8_t kFend = 192;
inline constexpr std::uint8_t kFesc = 219;
inline constexpr std::uint8_t kTfend = 220;
inline constexpr std::uint8_t kTfesc = 221;
inline constexpr int kBeaconLength = 91;
inline constexpr int kExtendedBeaconLength = 106;
inline constexpr std::uint8_t kTimeFrameCommand = 9;

// Two upper-case hex digits.
std::string HexByte(std::uint8_t b);

// Undoes the KISS escapes of one piece in a single scan; appends to out (cleared first).
void UnescapeFrame(std::span<const std::uint8_t> piece, std::vector<std::uint8_t>& out);

// Calls onPiece(span) for every piece that a FEND closes and that is not empty (escaped form).
template <typename OnPiece>
void ForEachClosedPiece(std::span<const std::uint8_t> content, OnPiece&& onPiece);

// FrameTime from the time frame in FrameBytes (positions 1.., at most 19 characters).
void TakeFrameTime(Module1& m);

// The five call-sign characters from positions 8 to 12 (each halved, ties to even).
std::string CallSignText(const Module1& m);

// Handles one un-escaped frame exactly as a frame read from a file.
void DispatchFrame(Module1& m, std::span<const std::uint8_t> frame, CoreListener& listener);

// Splits content at FEND and undoes the escapes in the same single scan: onFrame(span) for every
// frame, in file order, exactly as ForEachClosedPiece followed by UnescapeFrame would give them.
// Frames may be built in scratch, which is reused, only grows, and never grows past the
// content's size and a few bytes. The span is valid during the call only. This is the reader's
// path: by 16-byte blocks where SSE2 is available, else by the positions of FEND and FESC.
template <typename OnFrame>
void ForEachFrame(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                  OnFrame&& onFrame);

namespace detail {
// The two ways of ForEachFrame, both visible so tests hold each to the byte-by-byte reading.
// By events: a frame without escapes is handed over in place, one with escapes is built in
// scratch run by run.
template <typename OnFrame>
void ForEachFrameByEvents(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                          OnFrame&& onFrame);
#ifdef PLOVANTIS_SCAN_SSE2
// By blocks: every frame is built in scratch 16 bytes at a time.
template <typename OnFrame>
void ForEachFrameByBlocks(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                          OnFrame&& onFrame);
#endif
}  // namespace detail

// The whole of a capture already in memory.
void ProcessKissBytes(Module1& m, std::span<const std::uint8_t> content, CoreListener& listener);

// Reads the file whole and processes it; an unreadable file gives no frames and no message.
// The busy pointer is on for the whole call.
void ReadKissFile(Module1& m, const std::string& path, CoreListener& listener);

// --- template implementation ---
template <typename OnPiece>
void ForEachClosedPiece(std::span<const std::uint8_t> content, OnPiece&& onPiece) {
    // Bytes after the last FEND are never reported: only a FEND closes a piece.
    const std::uint8_t* const data = content.data();
    std::size_t start = 0;
    detail::ForEachByteEqual(data, content.size(), kFend, [&](std::size_t fend) {
        if (fend > start) onPiece(std::span<const std::uint8_t>(data + start, fend - start));
        start = fend + 1;
    });
}

template <typename OnFrame>
void ForEachFrame(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                  OnFrame&& onFrame) {
#ifdef PLOVANTIS_SCAN_SSE2
    detail::ForEachFrameByBlocks(content, scratch, onFrame);
#else
    detail::ForEachFrameByEvents(content, scratch, onFrame);
#endif
}

namespace detail {

template <typename OnFrame>
void ForEachFrameByEvents(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                          OnFrame&& onFrame) {
    const std::uint8_t* const in = content.data();
    const std::size_t size = content.size();
    std::size_t start = 0;  // first byte of the current piece
    std::size_t read = 0;   // first byte not yet copied, once the piece had an escape
    std::size_t built = 0;  // bytes of the frame in scratch
    bool escaped = false;   // the current piece is being built in scratch
    auto copyUpTo = [&](std::size_t end) {
        const std::size_t run = end - read;
        if (built + run + 1 > scratch.size()) scratch.resize(2 * (built + run + 1));
        if (run > 0) std::memcpy(scratch.data() + built, in + read, run);
        built += run;
    };
    detail::ForEachByteEqualEither(in, size, kFend, kFesc, [&](std::size_t at) {
        if (in[at] == kFend) {
            if (escaped) {
                copyUpTo(at);
                onFrame(std::span<const std::uint8_t>(scratch.data(), built));
                escaped = false;
            } else if (at > start) {
                onFrame(content.subspan(start, at - start));
            }
            start = at + 1;
            return;
        }
        // A 219 found here is never the second byte of a pair (that is 220 or 221).
        if (!escaped) {
            escaped = true;
            read = start;
            built = 0;
        }
        copyUpTo(at);
        const std::uint8_t next = at + 1 < size ? in[at + 1] : 0;
        const bool pair = next == kTfend || next == kTfesc;
        scratch[built++] = next == kTfend ? kFend : kFesc;
        read = at + (pair ? 2 : 1);
    });
    // Whatever follows the last FEND is never a frame.
}

#ifdef PLOVANTIS_SCAN_SSE2
template <typename OnFrame>
void ForEachFrameByBlocks(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                          OnFrame&& onFrame) {
    // A capture has a FEND or a FESC every dozen bytes or so; handled one by one, each costs a
    // mispredicted branch. Here whole blocks are converted at once: the second byte of a pair
    // becomes the byte it stands for (a pair never crosses a FEND, and its second byte is never
    // 219, so pairs are found from the neighbours alone), and the first byte of each pair and
    // each FEND are then left out while the block is copied into scratch. The frame starts at
    // the front of scratch again after each FEND, so scratch stays as long as the longest frame.
    const std::uint8_t* const in = content.data();
    const std::size_t size = content.size();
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

    std::size_t built = 0;                    // bytes of the current frame in scratch
    alignas(16) std::uint8_t edge[48];        // the first or last block, zeros around it
    alignas(16) std::uint8_t block[32] = {};  // a converted block, and room for 16-byte runs
    for (std::size_t i = 0; i < size; i += 16) {
        // Every store below writes 16 bytes from scratch[built]; a frame is never longer than
        // the content, so neither is scratch (but for that slack).
        if (built + 48 > scratch.size()) {
            scratch.resize(std::max(built + 48, std::min(2 * scratch.size(), size + 64)));
        }
        std::uint8_t* const out = scratch.data();
        const std::uint8_t* at = in + i;  // the block, with its neighbour bytes readable
        if (i == 0 || i + 17 > size) {
            // Zeros are neither FEND, FESC nor the second byte of a pair.
            std::memset(edge, 0, sizeof edge);
            if (i > 0) edge[0] = in[i - 1];
            std::memcpy(edge + 1, in + i, std::min<std::size_t>(size - i, 17));
            at = edge + 1;
        }
        const __m128i current = load(at);
        const __m128i isFend = _mm_cmpeq_epi8(current, fend);
        const __m128i isFesc = _mm_cmpeq_epi8(current, fesc);
        if (mask(_mm_or_si128(isFend, isFesc)) == 0 && at[-1] != kFesc) {
            store(out + built, current);  // nothing to convert, nothing to leave out
            built += 16;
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
            store(out + built, converted);
            built += 16;
            continue;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(block), converted);
        if (fends == 0) {
            // Pairs only: every byte is written, and the position moves on past those kept.
            for (unsigned k = 0; k < 16; ++k) {
                out[built] = block[k];
                built += 1u - ((firstOfPair >> k) & 1u);
            }
            continue;
        }
        std::size_t run = 0;  // first byte of the block not yet copied
        for (; leftOut != 0; leftOut &= leftOut - 1) {
            const auto k = static_cast<std::size_t>(std::countr_zero(leftOut));
            store(out + built, load(block + run));  // up to 16 bytes too many, overwritten later
            built += k - run;
            run = k + 1;
            if ((fends >> k) & 1u) {
                if (built > 0) onFrame(std::span<const std::uint8_t>(out, built));
                built = 0;
            }
        }
        store(out + built, load(block + run));
        built += 16 - run;
    }
    // Whatever follows the last FEND is never a frame.
}
#endif

}  // namespace detail

}  // namespace plovantis
