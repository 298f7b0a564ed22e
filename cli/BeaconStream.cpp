#include "cli/BeaconStream.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "decoding/Decoder.h"
#include "input/KissReader.h"

namespace plovantis::cli {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// One un-escaped frame. Beacons are decoded here into a fresh record, so a channel that can't
// be read stays 0, as it does in an unused slot of a fresh store; every other frame goes the
// reader's own way.
void HandleFrame(Module1& m, std::span<const std::uint8_t> frame, CoreListener& listener,
                 BeaconRecord& record, const BeaconSink& onBeacon, std::int64_t& beacons) {
    const bool isBeacon =
        frame.size() == static_cast<std::size_t>(kBeaconLength) && frame[0] != kTimeFrameCommand;
    if (!isBeacon) {
        DispatchFrame(m, frame, listener);
        return;
    }
    std::memcpy(m.FrameBytes.data(), frame.data(), frame.size());
    m.FrameLength = static_cast<std::int16_t>(kBeaconLength);
    record.Time = m.FrameTime;
    for (int k = 0; k < kChannelCount; ++k) {
        record.Value[static_cast<std::size_t>(k)] = DecodeChannel(m, k, listener).value_or(0.0);
    }
    onBeacon(record);
    ++beacons;
}

}  // namespace

std::int64_t StreamKissFile(Module1& m, const std::string& path, CoreListener& listener,
                            const BeaconSink& onBeacon) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return 0;

    std::vector<std::uint8_t> block(kBlockSize);
    std::vector<std::uint8_t> pending;  // the piece that no FEND has closed yet
    std::vector<std::uint8_t> frame;
    BeaconRecord record;
    std::int64_t beacons = 0;

    auto handlePiece = [&](std::span<const std::uint8_t> piece) {
        if (piece.empty()) return;  // two FENDs in a row: no frame
        UnescapeFrame(piece, frame);
        HandleFrame(m, frame, listener, record, onBeacon, beacons);
    };

    std::size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        const std::uint8_t* const begin = block.data();
        const std::uint8_t* const end = begin + got;
        const std::uint8_t* start = begin;
        while (const void* hit = std::memchr(start, kFend, static_cast<std::size_t>(end - start))) {
            const auto* fend = static_cast<const std::uint8_t*>(hit);
            if (pending.empty()) {
                handlePiece({start, fend});
            } else {
                pending.insert(pending.end(), start, fend);
                handlePiece(pending);
                pending.clear();
            }
            start = fend + 1;
        }
        pending.insert(pending.end(), start, end);
    }
    // Whatever follows the last FEND is never a frame.
    return beacons;
}

}  // namespace plovantis::cli
