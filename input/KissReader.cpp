#include "input/KissReader.h"

namespace plovantis {

namespace {

// Every frame goes to the dispatcher with at most the bytes anything reads.
KissFrameReader ReaderInto(FrameDispatcher& dispatcher) {
    return KissFrameReader(
        [&dispatcher](std::span<const std::uint8_t> kept, std::uint64_t length) {
            dispatcher.dispatch(kept, length);
        },
        kFrameBufferSize);
}

}  // namespace

ReadOutcome ReadKissFile(Module1& m, const std::string& path, CoreListener& listener,
                         const BeaconStream* stream, FrameTap* tap) {
    BusyPointer busy(listener);
    FrameDispatcher dispatcher(m, listener, stream);
    dispatcher.setTap(tap);
    if (tap != nullptr) tap->beginSource(AbsoluteSourcePath(path));
    KissFrameReader reader = ReaderInto(dispatcher);
    const ReadOutcome outcome = ReadFileInBlocks(
        path, [&reader](std::span<const std::uint8_t> block) { reader.feed(block); },
        [&listener] { return listener.stopRequested(); });
    reader.finish();  // whatever follows the last FEND is never a frame
    if (tap != nullptr) tap->endSource(outcome.ok);
    return outcome;
}

}  // namespace plovantis
