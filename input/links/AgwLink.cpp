/*
 * Turns the bytes of an AGW connection into KISS data frames for LiveCapture. AgwFrameReader
 * collects each 36-byte header and its data across any number of feed calls, keeps only 'K'
 * messages of usable length, and hands each one on with its first byte rewritten. AgwProtocol
 * points that output at the capture of the current chunk.
 */
#include "input/links/AgwLink.h"

#include <algorithm>

#include "input/links/Link.h"

namespace plovantis {

namespace {

// Header offsets of the kind byte and of the first of four little-endian bytes holding the data
// length.
constexpr std::size_t kKindAt = 4;
constexpr std::size_t kLengthAt = 28;

class AgwProtocol final : public LinkProtocol {
  public:
    AgwProtocol()
        : reader_([this](std::span<const std::uint8_t> frame) { deliver(frame); },
                  kLiveFrameLimit) {}
    std::vector<std::uint8_t> greeting() const override { return AgwRawFramesRequest(); }
    // deliver runs inside feed, so capture_ is set for each chunk; once one write fails, later
    // frames of the same chunk are dropped and false is returned.
    bool received(std::span<const std::uint8_t> bytes, LiveCapture& capture) override {
        capture_ = &capture;
        ok_ = true;
        reader_.feed(bytes);
        return ok_;
    }
    void lost(LiveCapture&) override { reader_.reset(); }

  private:
    void deliver(std::span<const std::uint8_t> frame) {
        if (ok_) ok_ = capture_->feedFrame(frame);
    }
    AgwFrameReader reader_;
    LiveCapture* capture_ = nullptr;
    bool ok_ = true;
};

}  // namespace

std::unique_ptr<LinkProtocol> MakeAgwProtocol() {
    return std::make_unique<AgwProtocol>();
}

std::vector<std::uint8_t> AgwRawFramesRequest() {
    // The data length stays zero; only the kind byte is set.
    std::vector<std::uint8_t> request(kAgwHeaderSize, 0);
    request[kKindAt] = 'k';
    return request;
}

AgwFrameReader::AgwFrameReader(FrameSink onFrame, std::size_t dataLimit)
    : onFrame_(std::move(onFrame)), dataLimit_(dataLimit) {
    header_.reserve(kAgwHeaderSize);
}

void AgwFrameReader::reset() {
    header_.clear();
    data_.clear();
    dataLeft_ = 0;
    keep_ = false;
}

void AgwFrameReader::feed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (header_.size() < kAgwHeaderSize) {
            const std::size_t take = std::min(kAgwHeaderSize - header_.size(), bytes.size());
            header_.insert(header_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
            bytes = bytes.subspan(take);
            if (header_.size() < kAgwHeaderSize) return;
            // Bytes 10 00 00 00 give a length of 16.
            dataLeft_ = static_cast<std::uint64_t>(header_[kLengthAt]) |
                        static_cast<std::uint64_t>(header_[kLengthAt + 1]) << 8 |
                        static_cast<std::uint64_t>(header_[kLengthAt + 2]) << 16 |
                        static_cast<std::uint64_t>(header_[kLengthAt + 3]) << 24;
            keep_ = header_[kKindAt] == 'K';
            if (keep_ && (dataLeft_ < 2 || dataLeft_ > dataLimit_)) {
                // No frame in it, or longer than any frame a modem passes on.
                keep_ = false;
                ++skipped_;
            }
            data_.clear();
            if (keep_) {
                // The port's KISS command byte takes the place of the data's port byte.
                data_.reserve(static_cast<std::size_t>(dataLeft_));
            }
        }
        // Data of messages that are not kept, skipped 'K' ones included, is still consumed so that
        // the next header starts at the right byte.
        const auto take =
            static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, bytes.size()));
        if (keep_)
            data_.insert(data_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
        bytes = bytes.subspan(take);
        dataLeft_ -= take;
        if (dataLeft_ > 0) return;
        if (keep_) {
            // Port 1 gives 0x10; keeping required at least two bytes, so index 0 exists.
            data_[0] = static_cast<std::uint8_t>((header_[0] & 0x0F) << 4);
            onFrame_(data_);
        }
        // The loop goes on with the next header from the rest of the same chunk.
        header_.clear();
        keep_ = false;
    }
}

}  // namespace plovantis
