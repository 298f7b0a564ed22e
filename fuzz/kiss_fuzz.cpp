// Any bytes as a capture: split, un-escape, dispatch and decode, as ReadKissFile does after
// reading a file. Besides the sanitizers' checks, the state must stay within its bounds, the
// reader must give the same frames however the content is cut into chunks and however it scans
// them, and the decoder's integer reading must give the values of the double-based field readers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoding/Channels.h"
#include "decoding/CoreListener.h"
#include "decoding/Decoder.h"
#include "decoding/Module1.h"
#include "input/KissReader.h"
#include "support/FieldReaders.h"
#include "support/Frames.h"

namespace {

using namespace plovantis;
using namespace plovantis::test;
using Frames = std::vector<std::vector<std::uint8_t>>;

// The content cut into chunks whose sizes come from the content itself. With a keep limit, each
// frame is cut to it; its length is still the whole frame's.
Frames ReadInChunks(std::span<const std::uint8_t> content,
                    std::size_t keepLimit = KissFrameReader::kKeepAll,
                    KissFrameReader::Scan scan = KissFrameReader::Scan::Fastest) {
    Frames frames;
    std::vector<std::uint64_t> lengths;
    KissFrameReader reader(
        [&](std::span<const std::uint8_t> f, std::uint64_t length) {
            if (f.size() != std::min<std::uint64_t>(length, keepLimit)) __builtin_trap();
            frames.emplace_back(f.begin(), f.end());
            lengths.push_back(length);
        },
        keepLimit, scan);
    std::size_t at = 0;
    while (at < content.size()) {
        const std::size_t chunk = std::min<std::size_t>(1 + content[at] % 23, content.size() - at);
        reader.feed(content.subspan(at, chunk));
        at += chunk;
    }
    reader.finish();
    if (keepLimit != KissFrameReader::kKeepAll) {
        // The lengths are the whole frames' lengths: compare them through the unlimited reading.
        const Frames whole = SplitKissFrames(content);
        if (whole.size() != lengths.size()) __builtin_trap();
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (whole[i].size() != lengths[i]) __builtin_trap();
        }
    }
    return frames;
}

// The specified readers, through AssembleInteger in doubles.
std::optional<double> ReadThroughReaders(const Module1& m, const ChannelSpec& row,
                                         CoreListener& listener) {
    std::optional<double> raw;
    auto take = [&raw](auto reading) {
        if (reading) raw = static_cast<double>(*reading);
    };
    switch (row.field) {
        case FieldKind::U16LE:
            take(ReadU16LE(m, row.firstByte, listener));
            break;
        case FieldKind::S16LE:
            take(ReadS16LE(m, row.firstByte, listener));
            break;
        case FieldKind::U32LE:
            take(ReadU32LE(m, row.firstByte, listener));
            break;
        case FieldKind::S8:
            take(ReadS8(m, row.firstByte));
            break;
        default:
            raw = (m.FrameBytes[static_cast<std::size_t>(row.firstByte)] >> FieldShift(row)) &
                  FactsOf(row.field).mask;
            break;
    }
    if (raw && row.divisor != 1) *raw /= row.divisor;
    return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> content(data, size);
    const Frames whole = SplitKissFrames(content);
    if (ReadInChunks(content) != whole) __builtin_trap();
    // The scan without blocks gives the same frames.
    if (ReadInChunks(content, KissFrameReader::kKeepAll, KissFrameReader::Scan::Scalar) != whole)
        __builtin_trap();
    const Frames cut = ReadInChunks(content, 7);
    for (std::size_t i = 0; i < cut.size(); ++i) {
        if (!std::equal(cut[i].begin(), cut[i].end(), whole[i].begin())) __builtin_trap();
    }

    // Every input starts from the state of a program that has just started, so a finding
    // replays on its own. The store's 1000 slots are kept (allocating them per input costs more
    // than the input): what a slot holds never steers the reader or the decoder.
    static const auto m = std::make_unique<Module1>();
    m->FrameBytes = {};
    m->FrameLength = 0;
    m->FrameFullLength = 0;
    m->FrameTime.clear();
    m->BeaconCount = BeaconCounter();
    StartLoad(*m);
    NullListener listener;
    ProcessKissBytes(*m, content, listener);

    const std::int32_t count = m->BeaconCount.asNumber();
    if (count < 0 || count > kStoreSlots) __builtin_trap();
    if (m->FrameLength < 0) __builtin_trap();
    if (m->FrameTime.size() > static_cast<std::size_t>(kTimeTextLength)) __builtin_trap();
    if (m->FrameLength < 32767 && m->FrameFullLength != static_cast<std::uint64_t>(m->FrameLength))
        __builtin_trap();
    if (m->FrameFullLength <= static_cast<std::uint64_t>(kFrameBufferSize) &&
        FrameHex(*m).size() != 3 * m->FrameFullLength)
        __builtin_trap();
    if (m->ExtendedBeaconCount < 0 || m->DroppedBeaconCount < 0) __builtin_trap();

    // Whatever the last frame left in the buffer, both ways of reading a channel agree.
    for (int k = 0; k < kChannelCount; ++k) {
        const auto fast = DecodeChannel(*m, k);
        const auto specified =
            ReadThroughReaders(*m, kChannels[static_cast<std::size_t>(k)], listener);
        if (fast != specified) __builtin_trap();
    }
    return 0;
}
