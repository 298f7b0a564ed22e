#include "output/BeaconJson.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "decoding/Channels.h"
#include "decoding/ViewText.h"
#include "input/FrameTap.h"
#include "output/Exports.h"

namespace plovantis {

namespace {

using Json = nlohmann::ordered_json;  // keeps "time" first and the channels in table order

// Captions are Latin-1 text; JSON keys must be UTF-8.
std::string Utf8FromLatin1(std::string_view text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// The value the C-locale CSV shows: its 15-digit number text read back, whole numbers as JSON
// integers so that "12" stays 12 and not 12.0.
Json NumberOf(double value) {
    char text[kShortNumberTextMax + 1];
    std::string longText;
    const char* first = text;
    const char* last = WriteShortNumberText(text, value, '.');
    if (last == nullptr) {
        AppendNumberText(longText, value, '.');
        first = longText.data();
        last = longText.data() + longText.size();
    }
    std::int64_t whole = 0;
    if (const auto [end, ec] = std::from_chars(first, last, whole);
        ec == std::errc() && end == last) {
        return whole;
    }
    double number = 0;
    if (const auto [end, ec] = std::from_chars(first, last, number);
        ec == std::errc() && end == last) {
        return number;
    }
    return value;  // a text that reads back as no number (not finite): JSON writes null
}

}  // namespace

std::string JsonExportPath(std::string_view currentFile) {
    return ExportStem(currentFile).append(kJsonSuffix);
}

std::optional<std::string> IsoUtcTime(std::string_view timeText) {
    // The archive takes a reception time by the same rule, so both agree on what is a time.
    if (!UtcSecondsOfText(timeText)) return std::nullopt;
    std::string iso(timeText.substr(0, 10));
    iso += 'T';
    iso += timeText.substr(11, 8);
    iso += 'Z';
    return iso;
}

struct BeaconJsonFormatter::Shape {
    Json object = Json::object();
    std::vector<int> channels;  // the channel of each member after "time", in order
};

BeaconJsonFormatter::BeaconJsonFormatter() : shape_(std::make_unique<Shape>()) {
    shape_->object["time"] = nullptr;
    for (int k = 0; k < kChannelCount; ++k) {
        if (IsReserved(kChannels[k])) continue;  // no meaning of their own: left out
        shape_->object[Utf8FromLatin1(kChannels[k].caption)] = nullptr;
        shape_->channels.push_back(k);
    }
}

BeaconJsonFormatter::~BeaconJsonFormatter() = default;

void BeaconJsonFormatter::append(std::string& out, const BeaconRecord& beacon) {
    auto member = shape_->object.begin();
    if (auto iso = IsoUtcTime(beacon.Time)) {
        *member = std::move(*iso);
    } else {
        *member = nullptr;
    }
    for (const int k : shape_->channels) {
        ++member;
        const double value = beacon.Value[static_cast<std::size_t>(k)];
        if (kChannels[k].display == DisplayKind::Flag) {
            *member = value != 0;
        } else {
            *member = NumberOf(value);
        }
    }
    out += shape_->object.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
}

std::string BeaconJsonLine(const BeaconRecord& beacon) {
    BeaconJsonFormatter formatter;
    std::string line;
    formatter.append(line, beacon);
    return line;
}

std::string BuildJsonLines(const BeaconStore& store, std::int32_t count) {
    BeaconJsonFormatter formatter;
    std::string lines;
    for (std::int32_t n = 1; n <= count; ++n) {
        // The decoder never counts past the store, so every slot up to count exists.
        if (const BeaconRecord* beacon = store.slot(n)) formatter.append(lines, *beacon);
    }
    return lines;
}

JsonLinesWriter::JsonLinesWriter(AtomicFileWriter& file) : file_(file) {}

void JsonLinesWriter::append(const BeaconRecord& beacon) {
    line_.clear();
    formatter_.append(line_, beacon);
    file_.write(line_);
    ++rows_;
}

}  // namespace plovantis
