/*
 * Turns decoded beacon frames into InfluxDB line-protocol points. The constructor escapes the
 * measurement and the caption of each channel that is not reserved, once. It keeps the escaped
 * keys and the channel indices in parallel vectors. append then decodes one frame and writes the
 * measurement, the optional station tag, one field per kept channel and the millisecond timestamp.
 */
#include "network/InfluxLine.h"

#include <charconv>
#include <cmath>

#include "decoding/Channels.h"
#include "decoding/Decoder.h"
#include "decoding/Module1.h"
#include "decoding/ViewText.h"

namespace plovantis {

namespace {

std::string Escape(std::string_view text, std::string_view special) {
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        if (c == '\\') c = '/';
        if (special.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The number text the CSV of --all writes for the value, in the C locale.
void AppendValueText(std::string& out, double value) {
    char text[kShortNumberTextMax + 1];
    // A null end means the short form did not apply, and the general number writer takes over.
    if (char* end = WriteShortNumberText(text, value, '.')) {
        out.append(text, end);
    } else {
        AppendNumberText(out, value, '.');
    }
}

}  // namespace

std::string EscapeInfluxMeasurement(std::string_view name) {
    return Escape(name, ", ");
}

std::string EscapeInfluxKey(std::string_view name) {
    return Escape(name, ",= ");
}

InfluxLineFormatter::InfluxLineFormatter(std::string_view measurement)
    : measurement_(EscapeInfluxMeasurement(measurement)) {
    // keys_[n] and channels_[n] belong to the same channel, and append relies on that pairing.
    for (int k = 0; k < kChannelCount; ++k) {
        if (IsReserved(kChannels[k])) continue;
        keys_.push_back(EscapeInfluxKey(kChannels[k].caption));
        channels_.push_back(k);
    }
}

void InfluxLineFormatter::append(std::string& out, std::span<const std::uint8_t> frame,
                                 std::string_view station, std::int64_t timeMs) const {
    BeaconRecord record;  // a fresh record: a field that can't be read is 0, as --all writes it
    DecodeBeaconValues(frame, record);
    out += measurement_;
    if (!station.empty()) {
        out += ",station=";
        out += EscapeInfluxKey(station);
    }
    for (std::size_t n = 0; n < channels_.size(); ++n) {
        const ChannelSpec& row = kChannels[channels_[n]];
        const double value = record.Value[static_cast<std::size_t>(channels_[n])];
        // A blank separates the tag set from the first field; later fields follow commas.
        out += n == 0 ? ' ' : ',';
        out += keys_[n];
        out += '=';
        if (row.divisor != 1) {
            // Only the text appended from here on is searched, so dots in earlier fields don't
            // count: 4 gives "4.0", while 1e-05 stays as written.
            const std::size_t start = out.size();
            AppendValueText(out, value);
            // A float stays a float when its value is whole.
            if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
        } else {
            char digits[24];
            // Rounding to the nearest integer writes 11.9999 as "12i"; 24 characters hold any
            // 64-bit value with its sign.
            const auto result = std::to_chars(digits, digits + sizeof digits, std::llround(value));
            out.append(digits, result.ptr);
            out += 'i';
        }
    }
    out += ' ';
    char digits[24];
    // The timestamp is in milliseconds, matching the precision=ms the writer puts in its URL.
    const auto result = std::to_chars(digits, digits + sizeof digits, timeMs);
    out.append(digits, result.ptr);
    out += '\n';
}

}  // namespace plovantis
