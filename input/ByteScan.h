#pragma once
// Byte scans for the KISS reader. Captures hold mostly short frames (a 20-byte time frame, a
// 91-byte beacon), so a memchr call per separator costs more than the bytes it looks at; where
// SSE2 is available (every x86-64) whole 16-byte blocks are compared at once and every match in
// a block is reported from one bit mask. Elsewhere (or with PLOVANTIS_SCAN_PORTABLE defined)
// memchr does the work.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)) && !defined(PLOVANTIS_SCAN_PORTABLE)
#include <emmintrin.h>
#define PLOVANTIS_SCAN_SSE2 1
#endif

namespace plovantis::detail {

// Calls on(position) for every byte of data[0..size) equal to value, in ascending order.
template <typename On>
inline void ForEachByteEqual(const std::uint8_t* data, std::size_t size, std::uint8_t value,
                             On&& on) {
#ifdef PLOVANTIS_SCAN_SSE2
    if (size >= 16) {
        const __m128i needle = _mm_set1_epi8(static_cast<char>(value));
        auto matches = [&](std::size_t at) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
        };
        auto report = [&](std::size_t first, unsigned mask) {
            for (; mask != 0; mask &= mask - 1) {
                on(first + static_cast<std::size_t>(std::countr_zero(mask)));
            }
        };
        std::size_t i = 0;
        for (; i + 16 <= size; i += 16) report(i, matches(i));
        // The rest: the last 16 bytes once more, without the positions already reported.
        if (i < size) report(i, matches(size - 16) >> (i - (size - 16)));
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == value) on(i);
    }
#else
    std::size_t i = 0;
    while (i < size) {
        const void* hit = std::memchr(data + i, value, size - i);
        if (!hit) return;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        on(i);
        ++i;
    }
#endif
}

// Calls on(position) for every byte of data[0..size) equal to a or to b, in ascending order.
template <typename On>
inline void ForEachByteEqualEither(const std::uint8_t* data, std::size_t size, std::uint8_t a,
                                   std::uint8_t b, On&& on) {
    std::size_t i = 0;
#ifdef PLOVANTIS_SCAN_SSE2
    const __m128i needleA = _mm_set1_epi8(static_cast<char>(a));
    const __m128i needleB = _mm_set1_epi8(static_cast<char>(b));
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, needleA), _mm_cmpeq_epi8(block, needleB))));
        for (; mask != 0; mask &= mask - 1) {
            on(i + static_cast<std::size_t>(std::countr_zero(mask)));
        }
    }
#endif
    for (; i < size; ++i) {
        if (data[i] == a || data[i] == b) on(i);
    }
}

}  // namespace plovantis::detail
