#include "input/KissFrameReader.h"

#include <algorithm>
#include <utility>

#include "input/ByteScan.h"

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
    detail::ForEachByteEqualEither(in + pos, size - pos, kFend, kFesc, [&](std::size_t offset) {
        const std::size_t at = pos + offset;
        if (at < read) return;  // the second byte of a pair already taken (never FEND or FESC)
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
            return;
        }
        if (!buffered) {
            buffered = true;
            read = start;
        }
        append(in + read, at - read);
        if (at + 1 == size) {
            escapePending_ = true;  // its partner, if any, comes with the next chunk
            read = size;
            return;
        }
        // A pair becomes one byte; a 219 followed by anything else stays as it is.
        const std::uint8_t next = in[at + 1];
        const bool pair = next == kTfend || next == kTfesc;
        appendByte(next == kTfend ? kFend : kFesc);
        read = at + (pair ? 2 : 1);
    });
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
