#include "input/SatnogsReader.h"

#include <algorithm>
#include <array>
#include <cstring>

// Where SSE2 is available (every x86-64), 16 hex digits are decoded at once.
#if (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)) && !defined(PLOVANTIS_SCAN_PORTABLE)
#include <emmintrin.h>
#define PLOVANTIS_HEX_SSE2 1
#endif

namespace plovantis {

namespace {

constexpr std::size_t kKeptFrameBytes = kFrameBufferSize - 1;  // after the command byte
constexpr std::array<std::uint8_t, 3> kByteOrderMark = {0xEF, 0xBB, 0xBF};
constexpr std::uint8_t kNotHex = 0xFF;

// "DDDD-DD-DD DD:DD:DD": 'D' for a digit, the separators as they stand; position 10 may also
// be a "T".
constexpr std::string_view kTimePattern = "DDDD-DD-DD DD:DD:DD";
constexpr std::size_t kTimeDateEnd = 10;

constexpr std::array<std::uint8_t, 256> MakeHexTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kNotHex;
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) {
        table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
        table[static_cast<std::size_t>(c - 'A' + 'a')] = static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kHexValue = MakeHexTable();

#ifdef PLOVANTIS_HEX_SSE2
// 16 hex digits into 8 bytes at once; false (nothing written) when any of them is not a hex
// digit, so that the pair-by-pair loop finds where the field ends.
bool DecodeSixteenDigits(const std::uint8_t* s, std::uint8_t* dst) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i lower = _mm_or_si128(text, _mm_set1_epi8(0x20));  // 'A'-'F' as 'a'-'f'
    // Bytes from 0x80 compare as negative, so they fall outside both ranges.
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(text, _mm_set1_epi8('0' - 1)),
                                          _mm_cmplt_epi8(text, _mm_set1_epi8('9' + 1)));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(isDigit, _mm_sub_epi8(text, _mm_set1_epi8('0'))),
                     _mm_and_si128(isLetter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
    // Each 16-bit lane holds a pair, its first digit in the low byte: high << 4 | low.
    const __m128i high = _mm_and_si128(_mm_slli_epi16(nibbles, 4), _mm_set1_epi16(0x00F0));
    const __m128i low = _mm_srli_epi16(nibbles, 8);
    const __m128i bytes = _mm_or_si128(high, low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(bytes, bytes));
    return true;
}
#endif

// Whole pairs of hex digits into dst, at most room of them; stops before the first pair that
// holds a character that is not a hex digit. Returns the bytes written.
std::size_t DecodePairs(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t* dst,
                        std::size_t room) {
    const std::size_t limit = std::min(room, static_cast<std::size_t>(end - p) / 2);
    std::size_t n = 0;
    const std::uint8_t* s = p;
#ifdef PLOVANTIS_HEX_SSE2
    for (; n + 8 <= limit && DecodeSixteenDigits(s, dst + n); n += 8, s += 16) {
    }
#endif
    for (; n < limit; ++n, s += 2) {
        const std::uint8_t high = kHexValue[s[0]];
        const std::uint8_t low = kHexValue[s[1]];
        if (((high | low) & 0x80) != 0) break;  // kNotHex has the high bit, digits don't
        dst[n] = static_cast<std::uint8_t>(high << 4 | low);
    }
    p = s;
    return n;
}

// The 19 characters "YYYY-MM-DD HH:MM:SS" (or with a "T" in place of the blank) at text, their 14
// digits as one number into time; false when they are not of that form.
bool ReadTimeText(const std::uint8_t* text, std::uint64_t& time) {
    static constexpr std::array<std::size_t, 14> kDigitAt = {0, 1,  2,  3,  5,  6,  8,
                                                             9, 11, 12, 14, 15, 17, 18};
    std::uint64_t value = 0;
    bool bad = false;
    for (std::size_t at : kDigitAt) {
        const unsigned digit = static_cast<unsigned>(text[at]) - '0';
        bad |= digit > 9;
        value = value * 10 + digit;
    }
    bad |= text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':' ||
           (text[kTimeDateEnd] != ' ' && text[kTimeDateEnd] != 'T');
    time = value;
    return !bad;
}

FrameHash HashOf(const HashKey& key, std::span<const std::uint8_t> bytes) {
    SipHash128 hash(key);
    hash.update(bytes);
    return hash.finish();
}

// Oldest first; equal times in the reverse of their file order, as the export lists the newest
// first. (An export in that order is read from its last line instead, without this.)
void OrderByTime(FlatBuffer<ExportLine>& lines) {
    std::reverse(lines.begin(), lines.end());
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ExportLine& a, const ExportLine& b) { return a.time < b.time; });
}

void WriteTimeText(std::uint64_t time, char* out) {
    // Positions of the 14 digits in "YYYY-MM-DD HH:MM:SS", last first.
    static constexpr std::array<int, 14> kDigitAt = {18, 17, 15, 14, 12, 11, 9,
                                                     8,  6,  5,  3,  2,  1,  0};
    std::memcpy(out, "0000-00-00 00:00:00", kTimeTextLength);
    for (int at : kDigitAt) {
        out[at] = static_cast<char>('0' + time % 10);
        time /= 10;
    }
}

void NoteUnreadable(UnreadableLines& into, const ExportLines& lines, const std::string& path) {
    if (lines.unreadable == 0) return;
    if (into.count == 0) {
        into.path = path;
        into.line = lines.firstUnreadableLine;
        into.fault = lines.firstFault;
    }
    into.count += lines.unreadable;
}

}  // namespace

bool IsSatnogsExportName(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string_view tail = path.substr(path.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'c' && (tail[2] | 0x20) == 's' &&
           (tail[3] | 0x20) == 'v';
}

std::string_view LineFaultText(LineFault fault) {
    switch (fault) {
        case LineFault::NoSeparator:
            return "it has no \"|\"";
        case LineFault::BadTime:
            return "its time is not of the form YYYY-MM-DD HH:MM:SS";
        case LineFault::EmptyFrame:
            return "its frame is empty";
        case LineFault::OddDigits:
            return "its frame has an odd number of hex digits";
        case LineFault::NotHexDigit:
            return "its frame holds a character that is not a hex digit";
    }
    return "";
}

std::string UnreadableLinesText(const UnreadableLines& lines) {
    const std::string where = "line " + std::to_string(lines.line) + " of " + lines.path + ": " +
                              std::string(LineFaultText(lines.fault)) + ".";
    if (lines.count == 1) return "1 line could not be read and was skipped. It is " + where;
    return std::to_string(lines.count) +
           " lines could not be read and were skipped. The first is " + where;
}

std::span<const std::uint8_t> ExportLines::kept(const ExportLine& line) const {
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>(line.length, static_cast<std::uint64_t>(kFrameBufferSize)));
    return {frames.data() + line.at, count};
}

std::string TimeTextOf(std::uint64_t time) {
    std::string text(kTimeTextLength, ' ');
    WriteTimeText(time, text.data());
    return text;
}

// --- ExportLineReader ---

ExportLineReader::ExportLineReader(const HashKey& key) : key_(key), longHash_(key) {}

void ExportLineReader::feed(std::span<const std::uint8_t> text) {
    const std::uint8_t* p = text.data();
    const std::uint8_t* end = p + text.size();
    // A byte-order mark is skipped at the very start only; its bytes may come one per chunk.
    while (!bomDone_ && p < end) {
        if (*p == kByteOrderMark[bomMatched_]) {
            ++p;
            if (++bomMatched_ == kByteOrderMark.size()) bomDone_ = true;
        } else {
            bomDone_ = true;  // not a mark after all: its bytes so far are text
            parse(kByteOrderMark.data(), kByteOrderMark.data() + bomMatched_);
        }
    }
    if (p < end) parse(p, end);
}

void ExportLineReader::finish() {
    if (!bomDone_) {
        bomDone_ = true;
        parse(kByteOrderMark.data(), kByteOrderMark.data() + bomMatched_);
    }
    switch (phase_) {
        case Phase::Time:
            // A line end at the very end of the text leaves nothing; a lone "\r" is an empty line.
            if (timeChars_ > 0 && !(timeChars_ == 1 && firstCharCr_)) fault(LineFault::NoSeparator);
            break;
        case Phase::Hex:
        case Phase::HexAfterCr:  // a "\r" whose "\n" was cut off
            endFrame();
            break;
        case Phase::Rest:
            break;
    }
    nextLine();
}

ExportLines ExportLineReader::take() {
    ExportLines lines = std::move(out_);
    out_ = ExportLines();
    stationIndex_.clear();
    return lines;
}

void ExportLineReader::parse(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end) {
        switch (phase_) {
            case Phase::Time:
                p = parseTime(p, end);
                break;
            case Phase::Hex:
                p = parseHex(p, end);
                break;
            case Phase::HexAfterCr:
                if (*p == '\n') {
                    ++p;
                    endFrame();
                    nextLine();
                } else {
                    fault(LineFault::NotHexDigit);  // the "\r" was inside the frame
                }
                break;
            case Phase::Rest: {
                const void* lineEnd = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                const auto* stop = lineEnd ? static_cast<const std::uint8_t*>(lineEnd) : end;
                if (lineRead_) takeField(p, stop);
                if (lineEnd == nullptr) return;
                p = stop + 1;
                nextLine();
                break;
            }
        }
    }
}

const std::uint8_t* ExportLineReader::parseTime(const std::uint8_t* p, const std::uint8_t* end) {
    // Nearly every line starts with a whole time in the chunk: taken at once. A line whose
    // first 19 characters are not one goes through the loop below from its start.
    std::uint64_t time = 0;
    if (timeChars_ == 0 && end - p > static_cast<std::ptrdiff_t>(kTimeTextLength) &&
        ReadTimeText(p, time)) {
        time_ = time;
        timeChars_ = kTimeTextLength;
        p += kTimeTextLength;
        if (*p == '|') {
            phase_ = Phase::Hex;
            startFrame();
            return p + 1;
        }
    }
    for (; p < end; ++p) {
        const std::uint8_t c = *p;
        if (c == '|') {
            if (timeBad_ || timeChars_ < kTimeTextLength) {
                fault(LineFault::BadTime);
                return p + 1;
            }
            phase_ = Phase::Hex;
            startFrame();
            return p + 1;
        }
        if (c == '\n') {
            if (timeChars_ > 0 && !(timeChars_ == 1 && firstCharCr_)) {
                fault(LineFault::NoSeparator);
                return p;  // the Rest phase takes the line end
            }
            nextLine();  // an empty line
            return p + 1;
        }
        if (timeChars_ < kTimeTextLength) {
            const char want = kTimePattern[timeChars_];
            if (want == 'D') {
                if (c < '0' || c > '9') timeBad_ = true;
                time_ = time_ * 10 + static_cast<std::uint64_t>(c - '0');
            } else if (c != static_cast<std::uint8_t>(want) &&
                       !(timeChars_ == kTimeDateEnd && c == 'T')) {
                timeBad_ = true;
            }
            if (timeChars_ == 0) firstCharCr_ = c == '\r';
            ++timeChars_;
        } else {
            timeChars_ = kTimeTextLength + 1;  // anything after the seconds is allowed
        }
    }
    return p;
}

void ExportLineReader::startFrame() {
    frame_ = out_.frames.room(kFrameBufferSize);
    frame_[0] = 0;  // the KISS command byte of a data frame on port 0
    kept_ = 0;
    digits_ = 0;
    longFrame_ = false;
}

std::uint8_t* ExportLineReader::spillRoom(std::size_t& room) {
    if (kept_ < kKeptFrameBytes) {
        room = kKeptFrameBytes - kept_;
        return frame_ + 1 + kept_;
    }
    // Past the kept bytes the frame is only hashed: from here on as it goes.
    if (!longFrame_) {
        longFrame_ = true;
        longHash_ = SipHash128(key_);
        longHash_.update(std::span<const std::uint8_t>(frame_ + 1, kept_));
    }
    room = spill_.size();
    return spill_.data();
}

void ExportLineReader::emitDecoded(std::uint8_t byte) {
    std::size_t room = 0;
    std::uint8_t* dst = spillRoom(room);
    *dst = byte;
    if (longFrame_) {
        longHash_.update(std::span<const std::uint8_t>(dst, 1));
    } else {
        ++kept_;
    }
}

const std::uint8_t* ExportLineReader::parseHex(const std::uint8_t* p, const std::uint8_t* end) {
    if (digits_ % 2 == 1) {
        // The second digit of a pair whose first one ended the last chunk.
        const std::uint8_t low = kHexValue[*p];
        if (low == kNotHex) return hexEnds(p, end);
        emitDecoded(static_cast<std::uint8_t>(pendingDigit_ << 4 | low));
        ++digits_;
        ++p;
    }
    while (true) {
        std::size_t room = 0;
        std::uint8_t* dst = spillRoom(room);
        const std::size_t n = DecodePairs(p, end, dst, room);
        digits_ += 2 * n;
        if (longFrame_) {
            longHash_.update(std::span<const std::uint8_t>(dst, n));
        } else {
            kept_ += n;
        }
        if (n < room) break;
    }
    if (p == end) return p;
    if (kHexValue[*p] != kNotHex) {
        if (p + 1 == end) {  // a pair cut by the chunk's end
            pendingDigit_ = kHexValue[*p];
            ++digits_;
            return end;
        }
        ++digits_;  // a lone digit before the field's end: the count is odd
        ++p;
    }
    return hexEnds(p, end);
}

// At a character that is not a hex digit: the field's end, the line's end, or a fault.
const std::uint8_t* ExportLineReader::hexEnds(const std::uint8_t* p, const std::uint8_t* end) {
    switch (*p) {
        case '|':
            endFrame();
            phase_ = Phase::Rest;  // further fields are not read
            return p + 1;
        case '\n':
            endFrame();
            nextLine();
            return p + 1;
        case '\r':
            if (p + 1 == end) {
                phase_ = Phase::HexAfterCr;
                return end;
            }
            if (p[1] == '\n') {
                endFrame();
                nextLine();
                return p + 2;
            }
            break;
        default:
            break;
    }
    fault(LineFault::NotHexDigit);
    return p + 1;
}

void ExportLineReader::endFrame() {
    if (digits_ == 0) return fault(LineFault::EmptyFrame);
    if (digits_ % 2 == 1) return fault(LineFault::OddDigits);
    ExportLine line;
    line.time = time_;
    line.at = out_.frames.size();
    line.length = 1 + digits_ / 2;
    line.hash = longFrame_ ? longHash_.finish()
                           : HashOf(key_, std::span<const std::uint8_t>(frame_ + 1, kept_));
    out_.frames.commit(1 + kept_);
    if (!out_.lines.empty() && line.time > out_.lines[out_.lines.size() - 1].time) {
        out_.newestFirst = false;
    }
    out_.lines.push_back(line);
    phase_ = Phase::Rest;
    lineRead_ = true;
    field_.clear();
}

// The text after the frame, in pieces as the chunks cut it: only the last field is kept.
void ExportLineReader::takeField(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::size_t kFieldLimit = 256;  // a station's name; the rest is not kept
    const std::uint8_t* from = p;
    for (const std::uint8_t* q = end; q > p; --q) {
        if (q[-1] == '|') {
            from = q;
            field_.clear();
            break;
        }
    }
    const std::size_t take = std::min(static_cast<std::size_t>(end - from),
                                      kFieldLimit - std::min(kFieldLimit, field_.size()));
    field_.append(reinterpret_cast<const char*>(from), take);
}

void ExportLineReader::fault(LineFault why) {
    if (out_.unreadable++ == 0) {
        out_.firstUnreadableLine = lineNumber_;
        out_.firstFault = why;
    }
    phase_ = Phase::Rest;
}

void ExportLineReader::nextLine() {
    if (lineRead_) {
        lineRead_ = false;
        if (!field_.empty() && field_.back() == '\r') field_.pop_back();
        if (!field_.empty()) {
            const auto [at, added] =
                stationIndex_.try_emplace(field_, static_cast<std::uint32_t>(out_.stations.size()));
            if (added) out_.stations.push_back(field_);
            out_.lines[out_.lines.size() - 1].station = at->second;
        }
        field_.clear();
    }
    ++lineNumber_;
    phase_ = Phase::Time;
    timeChars_ = 0;
    timeBad_ = false;
    firstCharCr_ = false;
    time_ = 0;
}

// --- SatnogsLoad ---

SatnogsLoad::SatnogsLoad() : SatnogsLoad(RandomHashKey()) {}

SatnogsLoad::SatnogsLoad(const HashKey& key) : key_(key) {}

CaptureReader SatnogsLoad::reader() {
    return [this](Module1& m, const std::string& path, CoreListener& listener,
                  const BeaconStream* stream,
                  FrameTap* tap) { return read(m, path, listener, stream, tap); };
}

ReadOutcome SatnogsLoad::read(Module1& m, const std::string& path, CoreListener& listener,
                              const BeaconStream* stream, FrameTap* tap) {
    BusyPointer busy(listener);
    if (tap != nullptr) tap->beginSource(AbsoluteSourcePath(path));
    const ReadOutcome outcome = readLines(m, path, listener, stream, tap);
    if (tap != nullptr) tap->endSource(outcome.ok);
    return outcome;
}

ReadOutcome SatnogsLoad::readLines(Module1& m, const std::string& path, CoreListener& listener,
                                   const BeaconStream* stream, FrameTap* tap) {
    fileDuplicates_ = 0;
    fileUnreadable_ = UnreadableLines();

    ExportLineReader reader(key_);
    const auto stop = [&listener] { return listener.stopRequested(); };
    const ReadOutcome outcome = ReadFileInBlocks(
        path, [&reader](std::span<const std::uint8_t> block) { reader.feed(block); }, stop);
    // A stopped load ends here: the lines read so far would only be dispatched to be dropped.
    if (stop()) return outcome;
    // After a read error the line in progress may be cut short: it is left out.
    if (outcome.ok) reader.finish();
    ExportLines lines = reader.take();
    NoteUnreadable(fileUnreadable_, lines, path);
    NoteUnreadable(loadUnreadable_, lines, path);
    // Oldest first, equal times in the reverse of their file order: for an export in the
    // database's order (newest first) that is the file read from its end.
    const bool backwards = lines.newestFirst;
    if (!backwards) OrderByTime(lines.lines);
    const std::size_t count = lines.lines.size();
    const auto lineAt = [&](std::size_t k) -> const ExportLine& {
        return lines.lines[backwards ? count - 1 - k : k];
    };

    // Each line as a capture gives it: a time frame with its time text, then its data frame.
    FrameDispatcher dispatcher(m, listener, stream);
    std::array<std::uint8_t, 1 + kTimeTextLength> timeFrame{};
    timeFrame[0] = kTimeFrameCommand;
    constexpr std::size_t kLinesBetweenStopChecks = 4096;
    constexpr std::size_t kPrefetchAhead = 16;
    seen_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % kLinesBetweenStopChecks == 0 && i > 0 && stop()) break;
        if (i + kPrefetchAhead < count) seen_.prefetch(lineAt(i + kPrefetchAhead).hash);
        const ExportLine& line = lineAt(i);
        if (tap != nullptr) {
            tap->heard({lines.kept(line), line.length, UtcSecondsOfDigits(line.time),
                        lines.stations[line.station]});
        }
        if (!seen_.insert(line.hash)) {
            ++fileDuplicates_;
            continue;
        }
        WriteTimeText(line.time, reinterpret_cast<char*>(timeFrame.data() + 1));
        dispatcher.dispatch(timeFrame);
        dispatcher.dispatch(lines.kept(line), line.length);
    }
    return outcome;
}

}  // namespace plovantis
