// Any bytes as a SatNOGS export: the incremental line reader must give what an obvious reading of
// the whole text line by line gives (one entry per distinct reception: frame, station and time,
// in the order of its first line, with the line number of its last repeat, its length, kept bytes
// and hash; the count of repeats; the count of unreadable lines and the first one's number and
// fault), and the same again however the text is cut into chunks. Lines end at LF, CR LF or CR.
// Besides that, the sanitizers' checks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "input/FrameHash.h"
#include "input/SatnogsReader.h"

namespace {

using namespace plovantis;

const HashKey kKey = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};

struct Line {
    std::uint64_t time = 0;
    std::uint64_t order = 0;
    std::uint64_t length = 0;
    FrameHash hash;
    std::vector<std::uint8_t> kept;
    std::string station;
    bool operator==(const Line&) const = default;
};

struct Reading {
    std::vector<Line> lines;
    std::uint64_t repeats = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t firstLine = 0;
    LineFault firstFault = LineFault::NoSeparator;
    bool operator==(const Reading&) const = default;
};

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The rules, one line at a time, on the whole text.
Reading ReadByTheRules(std::string_view text) {
    Reading r;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::uint64_t number = 0;
    const auto fault = [&](LineFault why) {
        if (r.unreadable++ == 0) {
            r.firstLine = number;
            r.firstFault = why;
        }
    };
    while (!text.empty()) {
        ++number;
        const std::size_t lineEnd = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, lineEnd);
        if (lineEnd == std::string_view::npos) {
            text = {};
        } else {
            const bool crLf =
                text[lineEnd] == '\r' && lineEnd + 1 < text.size() && text[lineEnd + 1] == '\n';
            text.remove_prefix(lineEnd + (crLf ? 2 : 1));
        }
        if (line.empty()) continue;
        const std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) {
            fault(LineFault::NoSeparator);
            continue;
        }
        const std::string_view time = line.substr(0, bar);
        bool timeOk = time.size() >= 19;
        std::uint64_t key = 0;
        for (std::size_t i = 0; timeOk && i < 19; ++i) {
            const char c = time[i];
            if (i == 4 || i == 7) {
                timeOk = c == '-';
            } else if (i == 13 || i == 16) {
                timeOk = c == ':';
            } else if (i == 10) {
                timeOk = c == ' ' || c == 'T';
            } else {
                timeOk = c >= '0' && c <= '9';
                key = key * 10 + static_cast<std::uint64_t>(c - '0');
            }
        }
        if (timeOk) {
            // A time that exists: years 1 to 9999, months, the days of each, 00:00:00 to 23:59:59.
            const std::uint64_t second = key % 100, minute = key / 100 % 100,
                                hour = key / 10000 % 100, day = key / 1000000 % 100,
                                month = key / 100000000 % 100, year = key / 10000000000;
            const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
            const std::uint64_t monthDays[] = {
                31, leap ? 29u : 28u, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            timeOk = year >= 1 && month >= 1 && month <= 12 && day >= 1 &&
                     day <= monthDays[month - 1] && hour <= 23 && minute <= 59 && second <= 59;
        }
        if (!timeOk) {
            fault(LineFault::BadTime);
            continue;
        }
        const std::string_view rest = line.substr(bar + 1);
        const std::size_t hexEnd = rest.find('|');
        const std::string_view hex = rest.substr(0, hexEnd);
        // The station: the last field after the frame, its first 256 characters.
        std::string_view station;
        if (hexEnd != std::string_view::npos) {
            station = rest.substr(hexEnd + 1);
            const std::size_t lastBar = station.rfind('|');
            if (lastBar != std::string_view::npos) station.remove_prefix(lastBar + 1);
            station = station.substr(0, 256);
        }
        if (hex.empty()) {
            fault(LineFault::EmptyFrame);
            continue;
        }
        if (std::any_of(hex.begin(), hex.end(),
                        [](char c) { return HexValue(static_cast<unsigned char>(c)) < 0; })) {
            fault(LineFault::NotHexDigit);
            continue;
        }
        if (hex.size() % 2 != 0) {
            fault(LineFault::OddDigits);
            continue;
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            bytes.push_back(
                static_cast<std::uint8_t>(HexValue(static_cast<unsigned char>(hex[i])) << 4 |
                                          HexValue(static_cast<unsigned char>(hex[i + 1]))));
        }
        SipHash128 hash(kKey);
        hash.update(bytes);
        Line out{key, number, 1 + bytes.size(), hash.finish(), {0}, std::string(station)};
        out.kept.insert(out.kept.end(), bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                            bytes.size(), kFrameBufferSize - 1)));
        // A reception seen before in the text: its entry takes the place of this repeat.
        const auto seen = std::find_if(r.lines.begin(), r.lines.end(), [&](const Line& l) {
            return l.hash == out.hash && l.station == out.station && l.time == out.time;
        });
        if (seen != r.lines.end()) {
            ++r.repeats;
            seen->order = out.order;
            continue;
        }
        r.lines.push_back(out);
    }
    return r;
}

// The reader, fed chunks whose sizes come from the content itself (or the whole at once).
Reading ReadInChunks(std::span<const std::uint8_t> content, bool whole) {
    ExportLineReader reader(kKey);
    std::size_t at = 0;
    while (at < content.size()) {
        const std::size_t chunk =
            whole ? content.size()
                  : std::min<std::size_t>(1 + content[at] % 37, content.size() - at);
        reader.feed(content.subspan(at, chunk));
        at += chunk;
    }
    reader.finish();
    const ExportLines lines = reader.take();
    Reading r;
    for (const ExportLine& line : lines.lines) {
        const auto kept = lines.kept(line);
        if (kept.empty() || kept.size() > static_cast<std::size_t>(kFrameBufferSize))
            __builtin_trap();
        r.lines.push_back({line.time,
                           line.order,
                           line.length,
                           line.hash,
                           {kept.begin(), kept.end()},
                           lines.stations[line.station]});
    }
    r.repeats = lines.repeats;
    r.unreadable = lines.unreadable;
    r.firstLine = lines.firstUnreadableLine;
    r.firstFault = lines.firstFault;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> content(data, size);
    const Reading expected =
        ReadByTheRules(std::string_view(reinterpret_cast<const char*>(data), size));
    if (ReadInChunks(content, true) != expected) __builtin_trap();
    if (ReadInChunks(content, false) != expected) __builtin_trap();
    return 0;
}
