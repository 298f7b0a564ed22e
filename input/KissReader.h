#pragma once
// KISS capture files: split at FEND (192), undo the escapes, and dispatch each frame:
// time frames set FrameTime, data frames show their call sign, 91-byte frames are decoded,
// 106-byte frames are counted.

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
// A frame without escapes is handed over in place; one with escapes is built in scratch, which
// is reused and only grows. The span is valid during the call only. This is the reader's path.
template <typename OnFrame>
void ForEachFrame(std::span<const std::uint8_t> content, std::vector<std::uint8_t>& scratch,
                  OnFrame&& onFrame);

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

}  // namespace plovantis
