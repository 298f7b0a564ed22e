#include "support/FieldReaders.h"

#include <array>
#include <cmath>
#include <limits>

#include "decoding/Decoder.h"

namespace plovantis::test {

namespace {

// The readers' loop counter and index arithmetic are 16-bit.
constexpr std::int32_t kInt16Max = std::numeric_limits<std::int16_t>::max();

// A double converted to an integer type: rounded half to even, and a failure (nullopt) when it
// does not fit, never a wrapped number.
template <typename T>
std::optional<T> ConvertTo(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);
    if (rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<T>::max())) {
        return std::nullopt;
    }
    return static_cast<T>(rounded);
}

// FrameBytes[i] for a 16-bit index computed in a wider type; nullopt outside 0..512 or when the
// index itself left the 16-bit range.
std::optional<std::uint8_t> FrameByte(const Module1& m, std::int32_t i) {
    if (i < 0 || i >= kFrameBufferSize) return std::nullopt;
    return m.FrameBytes[static_cast<std::size_t>(i)];
}

// Copies `count` frame bytes from i on into a 1-based array, as the u16/u32 readers hand them to
// AssembleInteger.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> CopyField(const Module1& m, std::int16_t i) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        auto b = FrameByte(m, static_cast<std::int32_t>(i) + static_cast<std::int32_t>(k));
        if (!b) return std::nullopt;
        out[k] = *b;
    }
    return out;
}

}  // namespace

double AssembleInteger(IndexedBytes bytes, std::int32_t start, std::int32_t end, bool isUnsigned,
                       CoreListener& listener) {
    if (end <= 0) end = bytes.upperBound();
    if (start > end || start < 0) {
        listener.showMessage({"Start record can not be greater then End record...!", kProgramTitle,
                              MessageIcon::Information});
        return -1;
    }
    // Every failure from here on ends the routine with 0 and no message.
    if (start < bytes.lowerBound || end > bytes.upperBound()) return 0;
    // The 16-bit loop counter starts at start + 1 and is stepped once past end, so any end of
    // 32767 or more overflows it (with start = end too: start + 1 does not fit).
    if (end >= kInt16Max) return 0;

    auto at = [&bytes](std::int32_t i) {
        return static_cast<double>(bytes.data[static_cast<std::size_t>(i - bytes.lowerBound)]);
    };
    double result = at(start);
    double m = 1;
    for (std::int32_t i = start + 1; i <= end; ++i) {
        m *= 256;
        const double b = at(i);
        if (i < end || b <= 127 || isUnsigned) {
            result += b * m;
        } else {
            result += (b - 256) * m;
        }
    }
    return result;
}

std::optional<std::int32_t> ReadU16LE(const Module1& m, std::int16_t i, CoreListener& listener) {
    auto field = CopyField<2>(m, i);
    if (!field) return std::nullopt;
    return ConvertTo<std::int32_t>(AssembleInteger({*field, 1}, 1, 2, true, listener));
}

std::optional<std::int16_t> ReadS16LE(const Module1& m, std::int16_t i, CoreListener& listener) {
    auto field = CopyField<2>(m, i);
    if (!field) return std::nullopt;
    return ConvertTo<std::int16_t>(AssembleInteger({*field, 1}, 1, 2, false, listener));
}

std::optional<std::int32_t> ReadU32LE(const Module1& m, std::int16_t i, CoreListener& listener) {
    auto field = CopyField<4>(m, i);
    if (!field) return std::nullopt;
    // 2^31 and above do not fit the signed 32-bit result: the reading fails.
    return ConvertTo<std::int32_t>(AssembleInteger({*field, 1}, 1, 4, true, listener));
}

std::optional<std::int16_t> ReadS8(const Module1& m, std::int16_t i) {
    auto b = FrameByte(m, i);
    if (!b) return std::nullopt;
    return static_cast<std::int16_t>(*b > 127 ? *b - 256 : *b);
}

std::optional<double> DecodeChannel(const Module1& m, int channel) {
    if (channel < 0 || channel >= kChannelCount) return std::nullopt;
    const ChannelSpec& row = kChannels[static_cast<std::size_t>(channel)];
    const auto raw = ReadChannelRaw(m.FrameBytes, row);
    if (!raw) return std::nullopt;
    return row.divisor != 1 ? static_cast<double>(*raw) / row.divisor : static_cast<double>(*raw);
}

}  // namespace plovantis::test
