// Any bytes as a capture: split, un-escape, dispatch and decode, as ReadKissFile does after
// reading a file. Besides the sanitizers' checks, the state must stay within its bounds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/KissReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plovantis;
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
    if (m->FrameLength < 32767 && m->FrameHex.size() != 3u * static_cast<std::size_t>(m->FrameLength))
        __builtin_trap();
    if (m->ExtendedBeaconCount < 0 || m->DroppedBeaconCount < 0) __builtin_trap();
    return 0;
}
