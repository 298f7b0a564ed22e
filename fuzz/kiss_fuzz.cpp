// Any bytes as a capture: split, un-escape, dispatch and decode, as ReadKissFile does after
// reading a file. Besides the sanitizers' checks, the state must stay within its bounds, and the
// reader's one-scan split and un-escape must give the frames of the plain two-step reading.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/KissReader.h"

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

template <typename Split>
Frames Collect(Split&& split) {
    Frames frames;
    split([&](std::span<const std::uint8_t> f) { frames.emplace_back(f.begin(), f.end()); });
    return frames;
}

void CheckSplitAgainstTwoSteps(std::span<const std::uint8_t> content) {
    using namespace plovantis;
    std::vector<std::uint8_t> frame, scratch;
    const Frames twoSteps = Collect([&](auto&& on) {
        ForEachClosedPiece(content, [&](std::span<const std::uint8_t> piece) {
            UnescapeFrame(piece, frame);
            on(frame);
        });
    });
    const Frames byEvents =
        Collect([&](auto&& on) { detail::ForEachFrameByEvents(content, scratch, on); });
    if (byEvents != twoSteps) __builtin_trap();
#ifdef PLOVANTIS_SCAN_SSE2
    std::vector<std::uint8_t> fresh;
    const Frames byBlocks =
        Collect([&](auto&& on) { detail::ForEachFrameByBlocks(content, fresh, on); });
    if (byBlocks != twoSteps) __builtin_trap();
    if (fresh.size() > content.size() + 64) __builtin_trap();
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plovantis;
    CheckSplitAgainstTwoSteps(std::span<const std::uint8_t>(data, size));
    // Every input starts from the state of a program that has just started, so a finding
    // replays on its own. The store's 1000 slots are kept (allocating them per input costs more
    // than the input): what a slot holds never steers the reader or the decoder.
    static const auto m = std::make_unique<Module1>();
    m->FrameBytes = {};
    m->FrameLength = 0;
    m->FrameTime.clear();
    m->FrameHex.clear();
    m->BeaconCount = BeaconCounter();
    StartLoad(*m);
    NullListener listener;
    ProcessKissBytes(*m, std::span<const std::uint8_t>(data, size), listener);

    const std::int32_t count = m->BeaconCount.asNumber();
    if (count < 0 || count > kStoreSlots) __builtin_trap();
    if (m->FrameLength < 0) __builtin_trap();
    if (m->FrameTime.size() > static_cast<std::size_t>(kTimeTextLength)) __builtin_trap();
    if (m->FrameHex.size() % 3 != 0) __builtin_trap();
    if (m->FrameLength < 32767 &&
        m->FrameHex.size() != 3u * static_cast<std::size_t>(m->FrameLength))
        __builtin_trap();
    if (m->ExtendedBeaconCount < 0 || m->DroppedBeaconCount < 0) __builtin_trap();
    return 0;
}
