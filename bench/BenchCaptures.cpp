#include "BenchCaptures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace plovantis::bench {

namespace {

std::string TimeText(int second) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-12 %02d:%02d:%02d", 20 + second / 3600 % 4,
                  second / 60 % 60, second % 60);
    return text;
}

// About 1 MiB of frames; larger captures repeat it, which costs nothing to build and reads the
// same as fresh frames.
test::Bytes MixedBlock() {
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::mt19937 rng(20261212);
    test::CaptureBuilder capture;
    for (int n = 0; capture.bytes().size() < kBlock; ++n) {
        capture.addTime(TimeText(n));
        test::Bytes beacon = test::MakeBeaconFrame(test::RandomChannelValues(rng));
        if (n % 3 == 0) {
            for (std::size_t i = 25; i < beacon.size(); ++i) {
                const std::uint32_t draw = rng() % 6;
                if (draw == 0) beacon[i] = 192;
                if (draw == 1) beacon[i] = 219;
            }
        }
        capture.add(beacon);
        if (n % 4 == 0) capture.add(test::MakeDataFrame(test::kExtendedBeaconFrameSize));
        if (n % 8 == 0) {
            test::Bytes other = test::MakeAx25Header("DL0GS");
            const std::size_t length = 20 + rng() % 281;
            while (other.size() < length) other.push_back(static_cast<std::uint8_t>(rng()));
            capture.add(other);
        }
    }
    return capture.bytes();
}

}  // namespace

namespace {
test::Bytes Repeat(const test::Bytes& block, std::size_t bytes) {
    test::Bytes capture;
    capture.reserve(bytes);
    while (capture.size() < bytes) {
        const std::size_t take = std::min(block.size(), bytes - capture.size());
        capture.insert(capture.end(), block.begin(),
                       block.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return capture;
}
}  // namespace

test::Bytes MixedCapture(std::size_t bytes) {
    static const test::Bytes block = MixedBlock();
    return Repeat(block, bytes);
}

test::Bytes PassCaptureOfSize(std::size_t bytes) {
    static const test::Bytes block = PassCapture(10000, 0);
    return Repeat(block, bytes);
}

double EscapeShare(const test::Bytes& capture) {
    if (capture.empty()) return 0;
    return static_cast<double>(std::count(capture.begin(), capture.end(), std::uint8_t{219})) /
           static_cast<double>(capture.size());
}

bool WriteMixedCapture(const std::string& path, std::size_t megabytes) {
    const test::Bytes capture = MixedCapture(megabytes << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(capture.data()),
              static_cast<std::streamsize>(capture.size()));
    out.close();
    return static_cast<bool>(out);
}

test::Bytes PassCapture(int beacons, int firstSecond) {
    std::mt19937 rng(static_cast<std::uint32_t>(firstSecond));
    test::CaptureBuilder capture;
    for (int i = 0; i < beacons; ++i) {
        capture.addTime(TimeText(firstSecond + i));
        capture.add(test::MakeBeaconFrame(test::RandomChannelValues(rng)));
    }
    return capture.bytes();
}

}  // namespace plovantis::bench
