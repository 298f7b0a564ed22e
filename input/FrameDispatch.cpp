#include "input/FrameDispatch.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "decoding/Decoder.h"

namespace plovantis {

namespace {

constexpr std::size_t kCallSignFirst = 8;
constexpr std::uint64_t kFrameLengthMax = std::numeric_limits<std::int16_t>::max();

// The five call-sign characters of a data frame's positions 8 to 12 (each halved, ties to even).
std::string CallSignOf(const std::uint8_t* bytes) {
    std::string text(5, ' ');
    for (std::size_t i = 0; i < 5; ++i) {
        const unsigned b = bytes[i];
        unsigned half = b >> 1;
        // An odd byte lies half-way: the half goes to the even neighbour (97 -> 48, 99 -> 50).
        if ((b & 1u) != 0 && (half & 1u) != 0) ++half;
        text[i] = static_cast<char>(static_cast<std::uint8_t>(half));
    }
    return text;
}

}  // namespace

const BeaconStream& TapOnly() {
    static const BeaconStream kNothing = [](const BeaconRecord&) {};
    return kNothing;
}

void TakeFrameTime(Module1& m) {
    // Positions 1 to FrameLength - 1, cut to the first 19 characters, one Latin-1 char per byte.
    // assign() keeps the string's storage, so a long load does not allocate per time frame.
    const std::int32_t last = std::min<std::int32_t>(m.FrameLength - 1, kTimeTextLength);
    m.FrameTime.assign(reinterpret_cast<const char*>(m.FrameBytes.data() + 1),
                       static_cast<std::size_t>(std::max(last, 0)));
}

std::string CallSignText(const Module1& m) {
    return CallSignOf(m.FrameBytes.data() + kCallSignFirst);
}

FrameDispatcher::FrameDispatcher(Module1& m, CoreListener& listener, const BeaconStream* stream)
    : m_(m), listener_(listener), stream_(stream) {}

FrameDispatcher::~FrameDispatcher() {
    flush();
}

void FrameDispatcher::flush() {
    if (!callSignPending_) return;
    callSignPending_ = false;
    listener_.setCallSign(CallSignOf(callSignBytes_.data()));
}

void FrameDispatcher::showMessage(const MessageBoxSpec& box) {
    flush();
    listener_.showMessage(box);
}

void FrameDispatcher::dispatch(std::span<const std::uint8_t> kept, std::uint64_t length) {
    if (length == 0) return;  // an empty piece is no frame
    // FrameLength is 16-bit: a longer frame saturates instead of wrapping to a negative length.
    m_.FrameLength = static_cast<std::int16_t>(std::min(length, kFrameLengthMax));
    m_.FrameFullLength = length;
    const std::size_t stored = std::min<std::size_t>(kept.size(), kFrameBufferSize);
    std::memcpy(m_.FrameBytes.data(), kept.data(), stored);

    if (m_.FrameBytes[0] == kTimeFrameCommand) {
        TakeFrameTime(m_);
        if (tap_ != nullptr) tapTime_ = UtcSecondsOfText(m_.FrameTime);
        return;
    }
    // Only the latest data frame's call sign is ever seen: keep its bytes, show it on flush.
    std::memcpy(callSignBytes_.data(), m_.FrameBytes.data() + kCallSignFirst, 5);
    callSignPending_ = true;
    const FrameKind kind = FrameKindOf(length);
    if (kind == FrameKind::Beacon) {
        if (stream_ == nullptr) {
            DecodeBeacon(m_, *this);
        } else if (stream_ != &TapOnly()) {
            record_.Time = m_.FrameTime;
            record_.Value.fill(0);  // a channel that can't be read gives 0, as an unused slot does
            DecodeBeaconValues(std::span<const std::uint8_t>(m_.FrameBytes.data(), kBeaconLength),
                               record_);
            ++streamed_;
            (*stream_)(record_);
        }
    } else if (kind == FrameKind::ExtendedBeacon) {
        CountExtendedBeacon(m_);
    }
    // The tap comes after the beacon's own output, so a live CSV line never waits for the
    // archive's transaction (the frame is in the capture already, which is read again at the
    // next start should the archive miss it).
    if (tap_ != nullptr) tap_->heard({{kept.data(), stored}, length, tapTime_, {}});
}

void DispatchFrame(Module1& m, std::span<const std::uint8_t> frame, CoreListener& listener) {
    FrameDispatcher dispatcher(m, listener);
    dispatcher.dispatch(frame);
}

}  // namespace plovantis
