#pragma once
// KISS capture files: split at FEND (192), undo the escapes, and dispatch each frame:
// time frames set FrameTime, data frames show their call sign, 91-byte frames are decoded,
// 106-byte frames are counted.

#include <cstdint>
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

}  // namespace plovantis
