#include "input/LiveCapture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "input/KissReader.h"
#include "platform/Calendar.h"
#include "platform/FileCalls.h"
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

    if (date.year >= 0 && date.year <= 9999) {
        // Straight into the characters: an export writes this for every beacon.
        char text[] = "0000-00-00 00:00:00";
        const auto put = [&text](std::size_t at, std::int64_t value, int width) {
            for (int k = width - 1; k >= 0; --k, value /= 10) {
                text[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
            }
        };
        put(0, date.year, 4);
        put(5, date.month, 2);
        put(8, date.day, 2);
        put(11, secondOfDay / 3600, 2);
        put(14, secondOfDay / 60 % 60, 2);
        put(17, secondOfDay % 60, 2);
        return std::string(text, static_cast<std::size_t>(kTimeTextLength));
    }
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

void LiveCapture::setTap(FrameTap* tap, std::string source) {
    tap_ = tap;
    tapSource_ = std::move(source);
}

void LiveCapture::say(const std::string& text) {
    if (notice_) {
        notice_(text);
    } else {
        listener_.showMessage({text, kProgramTitle, MessageIcon::Information});
    }
}

// Opens path_ for appending and moves a cut-off end aside; error_ says why when it fails.
bool LiveCapture::openFile() {
    const PathKind kind = KindOfPath(path_);
    if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
        error_ = std::string(NotRegularFileText(kind));
        return false;
    }
    if (!file_.open(path_)) {
        error_ = file_.error();
        return false;
    }
    if (!moveCutOffEnd()) {
        file_.close();
        return false;
    }
    return true;
}

// Whatever follows the last FEND is the start of a record that was never finished: no reader
// takes it as a frame, but the next record's FEND would close it into one. It is copied to a
// file of its own (never lost) and cut off the capture.
bool LiveCapture::moveCutOffEnd() {
    const std::uint64_t size = file_.size();
    if (size == 0) return true;
    std::FILE* in = OpenFile(path_, "rb");
    if (in == nullptr) {
        error_ = ReasonText(errno);
        return false;
    }
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::uint8_t> block(kBlock);
    std::uint64_t end = size;  // the capture's whole records end here
    bool found = false;
    bool readFailed = false;
    for (std::uint64_t at = size; at > 0 && !found && !readFailed;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, at));
        at -= n;
        if (SeekTo(in, at) != 0 || std::fread(block.data(), 1, n, in) != n) {
            readFailed = true;
            break;
        }
        for (std::size_t i = n; i > 0; --i) {
            if (block[i - 1] == kFend) {
                end = at + i;
                found = true;
                break;
            }
        }
    }
    if (!found) end = 0;
    if (readFailed || end == size) {
        const int reason = errno;
        std::fclose(in);
        if (readFailed) error_ = ReasonText(reason);
        return !readFailed;
    }

    // "pass.kss.torn-20261213T081500Z", a name Windows takes too; "-2", "-3", ... after it
    // when one of that second is there already.
    std::string stamp = UtcTimeText(clock_());
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    stamp[8] = 'T';
    const std::string base = path_ + ".torn-" + stamp + "Z";
    std::string tornPath = base;
    std::FILE* out = nullptr;
    for (int n = 2; n < 1000; ++n) {
        errno = 0;
        out = OpenNewFile(tornPath);
        if (out != nullptr || errno != EEXIST) break;
        tornPath = base + "-" + std::to_string(n);
    }
    bool saved = out != nullptr && SeekTo(in, end) == 0;
    int reason = errno;
    for (std::uint64_t left = size - end; saved && left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, left));
        errno = 0;
        saved =
            std::fread(block.data(), 1, n, in) == n && std::fwrite(block.data(), 1, n, out) == n;
        reason = errno;
        left -= n;
    }
    std::fclose(in);
    if (out != nullptr) {
        errno = 0;
        if (saved && (std::fflush(out) != 0 || SyncToDisk(out) != 0)) {
            saved = false;
            reason = errno;
        }
        if (std::fclose(out) != 0 && saved) {
            saved = false;
            reason = errno;
        }
        if (!saved) {
            std::error_code ignored;
            std::filesystem::remove(PathFromUtf8(tornPath), ignored);
        }
    }
    if (!saved) {
        error_ = "its cut-off end could not be saved to " + tornPath + ": " + ReasonText(reason);
        return false;
    }
    if (!file_.truncate(end)) {
        error_ = file_.error();
        return false;
    }
    say(path_ + " ended in a cut-off frame: its last " + std::to_string(size - end) +
        (size - end == 1 ? " byte was" : " bytes were") + " moved to " + tornPath);
    return true;
}

LiveOutcome LiveCapture::open(const std::string& path) {
    close();
    error_.clear();
    counts_ = {};
    reader_.finish();
    skip_ = Skip::ConnectionStart;
    path_ = path;
    created_ = KindOfPath(path_) == PathKind::Missing;
    if (!openFile()) return {false, error_};
    if (file_.size() > 0) {
        // What an earlier reception recorded comes first, as a load of the file would read it.
        if (tap_ != nullptr) tap_->rereading(true);
        const ReadOutcome read = ReadKissFile(m_, path, listener_, stream_, tap_);
        if (tap_ != nullptr) tap_->rereading(false);
        if (!read.ok) {
            file_.close();
            error_ = read.reason;
            return {false, error_};
        }
    }
    if (tap_ != nullptr) {
        tap_->beginSource(tapSource_);
        tap_->capturing(path_);
    }
    dispatcher_.setTap(tap_);
    return {};
}

bool LiveCapture::feed(std::span<const std::uint8_t> bytes) {
    if (!file_.isOpen() || !error_.empty()) return false;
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

bool LiveCapture::feedFrame(std::span<const std::uint8_t> frame) {
    if (!file_.isOpen() || !error_.empty()) return false;
    if (!frame.empty()) onFrame(frame.first(std::min(frame.size(), kKeepLimit)), frame.size());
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
    if (FrameKindOf(length) == FrameKind::Beacon) ++counts_.beacons;
    dispatcher_.dispatch(time_);
    dispatcher_.dispatch(kept, length);
}

bool LiveCapture::record(std::span<const std::uint8_t> timeFrame,
                         std::span<const std::uint8_t> frame) {
    if (!file_.atItsPath()) {
        // Frames written into a file that has no name any more would be lost to everyone.
        file_.close();
        say(path_ +
            " was deleted, moved away or replaced during the reception; a new capture is "
            "started there");
        if (!openFile()) return false;
    }
    out_.clear();
    AppendKissFramed(out_, timeFrame);
    AppendKissFramed(out_, frame);
    if (!file_.append(out_)) {
        error_ = file_.error();
        return false;
    }
    return true;
}

void LiveCapture::connectionLost() {
    if (reader_.pendingLength() > 0) ++counts_.cutOff;
    reader_.finish();
    skip_ = Skip::ConnectionStart;
}

LiveOutcome LiveCapture::close() {
    if (!file_.isOpen()) return {error_.empty(), error_};
    connectionLost();
    dispatcher_.flush();
    const bool atPath = file_.atItsPath();
    if (!file_.close() && error_.empty()) error_ = file_.error();
    if (!atPath && error_.empty()) {
        error_ = "it was deleted, moved away or replaced during the reception";
    }
    dispatcher_.setTap(nullptr);
    if (tap_ != nullptr) tap_->endSource(error_.empty());
    return {error_.empty(), error_};
}

bool LiveCapture::removeIfNothingReceived() {
    if (file_.isOpen() || !created_ || counts_.recorded > 0) return false;
    // Only an empty regular file: anything else at the path now is not what this open() made.
    std::error_code error;
    const std::filesystem::path at = PathFromUtf8(path_);
    if (!std::filesystem::is_regular_file(at, error) || std::filesystem::file_size(at, error) != 0)
        return false;
    created_ = false;
    return std::filesystem::remove(at, error);
}

}  // namespace plovantis
