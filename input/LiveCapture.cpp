#include "input/LiveCapture.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "input/KissReader.h"
#include "platform/Calendar.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

// Bytes kept of a frame in progress: one more than a frame may have, so that a longer piece
// shows itself in pendingLength() and is dropped before it is ever buffered further.
constexpr std::size_t kKeepLimit = kLiveFrameLimit + 1;

void AppendDigits(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (digits.size() < static_cast<std::size_t>(width))
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

}  // namespace

std::int64_t SystemUtcSeconds() {
    // The system clock counts from 1970-01-01 UTC without leap seconds on every platform.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string UtcTimeText(std::int64_t secondsSinceEpoch) {
    const std::int64_t days = FloorDiv(secondsSinceEpoch, 86400);
    const std::int64_t secondOfDay = secondsSinceEpoch - days * 86400;
    const CivilDate date = CivilFromDays(days);

    std::string text;
    text.reserve(kTimeTextLength);
    AppendDigits(text, date.year, 4);
    text += '-';
    AppendDigits(text, date.month, 2);
    text += '-';
    AppendDigits(text, date.day, 2);
    text += ' ';
    AppendDigits(text, secondOfDay / 3600, 2);
    text += ':';
    AppendDigits(text, secondOfDay / 60 % 60, 2);
    text += ':';
    AppendDigits(text, secondOfDay % 60, 2);
    return text;
}

LiveCapture::LiveCapture(Module1& m, CoreListener& listener, UtcClock clock,
                         const BeaconStream* stream)
    : m_(m),
      listener_(listener),
      clock_(std::move(clock)),
      stream_(stream),
      dispatcher_(m, listener, stream),
      reader_([this](std::span<const std::uint8_t> kept,
                     std::uint64_t length) { onFrame(kept, length); },
              kKeepLimit) {}

LiveCapture::~LiveCapture() {
    close();
}

LiveOutcome LiveCapture::open(const std::string& path) {
    close();
    error_.clear();
    counts_ = {};
    reader_.finish();
    skip_ = Skip::ConnectionStart;
    const PathKind kind = KindOfPath(path);
    if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
        return {false, std::string(NotRegularFileText(kind))};
    }
    if (kind == PathKind::RegularFile) {
        // What an earlier reception recorded comes first, as a load of the file would read it.
        const ReadOutcome read = ReadKissFile(m_, path, listener_, stream_);
        if (!read.ok) return {false, read.reason};
    }
    errno = 0;
    file_ = OpenFile(path, "ab");  // appended to, never truncated
    if (file_ == nullptr) return {false, ReasonText(errno)};
    path_ = path;
    return {};
}

bool LiveCapture::feed(std::span<const std::uint8_t> bytes) {
    if (file_ == nullptr || !error_.empty()) return false;
    if (skip_ != Skip::None && !bytes.empty()) {
        const auto* fend =
            static_cast<const std::uint8_t*>(std::memchr(bytes.data(), kFend, bytes.size()));
        const std::size_t skipped =
            fend ? static_cast<std::size_t>(fend - bytes.data()) : bytes.size();
        if (skip_ == Skip::ConnectionStart && skipped > 0) {
            ++counts_.cutOff;
            skip_ = Skip::Oversized;  // counted once; the rest goes the same way
        }
        if (fend == nullptr) return true;
        skip_ = Skip::None;
        bytes = bytes.subspan(skipped);
    }
    reader_.feed(bytes);
    if (reader_.pendingLength() > kLiveFrameLimit) {
        reader_.discardPending();
        ++counts_.oversized;
        skip_ = Skip::Oversized;
    }
    dispatcher_.flush();
    return error_.empty();
}

void LiveCapture::onFrame(std::span<const std::uint8_t> kept, std::uint64_t length) {
    if (!error_.empty()) return;
    if (length > kLiveFrameLimit) {
        ++counts_.oversized;
        return;
    }
    // A modem sends data frames only (the high nibble is its port); a peer that sends other
    // commands, time frames included, is not recorded.
    if ((kept[0] & 0x0F) != 0) {
        ++counts_.otherCommands;
        return;
    }
    const std::string text = UtcTimeText(clock_());
    time_.assign(1, kTimeFrameCommand);
    time_.insert(time_.end(), text.begin(), text.end());
    if (!record(time_, kept)) return;
    ++counts_.recorded;
    if (length == static_cast<std::uint64_t>(kBeaconLength)) ++counts_.beacons;
    dispatcher_.dispatch(time_);
    dispatcher_.dispatch(kept, length);
}

bool LiveCapture::record(std::span<const std::uint8_t> timeFrame,
                         std::span<const std::uint8_t> frame) {
    out_.clear();
    AppendKissFramed(out_, timeFrame);
    AppendKissFramed(out_, frame);
    errno = 0;
    const bool written =
        std::fwrite(out_.data(), 1, out_.size(), file_) == out_.size() && std::fflush(file_) == 0;
    if (!written) error_ = ReasonText(errno);
    return written;
}

void LiveCapture::connectionLost() {
    if (reader_.pendingLength() > 0) ++counts_.cutOff;
    reader_.finish();
    skip_ = Skip::ConnectionStart;
}

LiveOutcome LiveCapture::close() {
    if (file_ == nullptr) return {error_.empty(), error_};
    connectionLost();
    dispatcher_.flush();
    errno = 0;
    if (std::fclose(file_) != 0 && error_.empty()) error_ = ReasonText(errno);
    file_ = nullptr;
    return {error_.empty(), error_};
}

}  // namespace plovantis
