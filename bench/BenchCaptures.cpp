/*
 * Builds repeatable KISS capture bytes for the benchmarks and writes them to files. Seeded
 * generators give the same bytes on every call. The two sized captures keep one block in a
 * function-local static, and Repeat copies that block out to the requested size, so frames are
 * generated only on the first call. The SatNOGS writer derives each frame from the same values and
 * frame number twice: once for the newest-first export and once for the time-ordered capture.
 */
#include "BenchCaptures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace plovantis::bench {

namespace {

// Hours run from 20 to 23 and then wrap, so times repeat every 14400 seconds; for example, 3725
// gives 21:02:05.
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
            // From byte 25 on, each byte becomes 192 with a chance of one in six and 219 with a
            // chance of one in six, so about a third of them need KISS escapes.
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
            // The loop only pads, so the frame gets random bytes up to a length drawn from 20 to
            // 300.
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
        // The last copy takes only the bytes still missing. For example, a 1 MiB block asked for
        // 2.5 MiB gives two whole blocks and half a block, so the final frame may be cut off.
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
    // An empty capture gives 0 instead of a division by zero.
    if (capture.empty()) return 0;
    return static_cast<double>(std::count(capture.begin(), capture.end(), std::uint8_t{219})) /
           static_cast<double>(capture.size());
}

bool WriteMixedCapture(const std::string& path, std::size_t megabytes) {
    // The whole capture is built in memory before anything is written; `<< 20` turns MiB into
    // bytes.
    const test::Bytes capture = MixedCapture(megabytes << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(capture.data()),
              static_cast<std::streamsize>(capture.size()));
    out.close();
    return static_cast<bool>(out);
}

namespace {

// "YYYY-MM-DD HH:MM:SS" of a second since 1970 (UTC).
std::string UtcTimeText(std::int64_t second) {
    using namespace std::chrono;
    // Flooring to days keeps the time of day within 0 to 86399 even for seconds before 1970. For
    // example, 90061 gives the day after the epoch at 01:01:01.
    const sys_seconds t{seconds{second}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Frame n of the export benchmark: made different from every other by its number.
test::Bytes ExportFrame(std::size_t n, const std::vector<test::ChannelValues>& values) {
    // Frames 9, 19, 29 and so on are extended data frames with n's eight bytes, lowest first, at
    // offsets 40 to 47. For example, n = 19 gives 19 followed by seven zeros.
    if (n % 10 == 9) {
        test::Bytes frame = test::MakeDataFrame(test::kExtendedBeaconFrameSize);
        for (std::size_t k = 0; k < 8; ++k) frame[40 + k] = static_cast<std::uint8_t>(n >> (8 * k));
        return frame;
    }
    // The 1000 value sets repeat every 1000 frames; setting channel 35 to n keeps the repeats
    // distinct for n below 2e9.
    test::ChannelValues v = values[n % values.size()];
    v[35] = static_cast<double>(n % 2000000000);  // the telemetry number
    return test::MakeBeaconFrame(v);
}

}  // namespace

bool WriteSatnogsExportAndCapture(const std::string& exportPath, const std::string& capturePath,
                                  std::size_t frames) {
    constexpr std::int64_t kStart = 1797105600;  // 2026-12-12 20:00:00 UTC
    std::mt19937 rng(20261212);
    std::vector<test::ChannelValues> values;
    // All value sets are drawn before either file is written, so ExportFrame(i, values) yields the
    // same frame for both files.
    for (int i = 0; i < 1000; ++i) values.push_back(test::RandomChannelValues(rng));
    // n / 2 gives two frames a second: frames 0 and 1 share kStart, and frames 2 and 3 share the
    // next second.
    const auto timeOf = [](std::size_t n) {
        return UtcTimeText(kStart + static_cast<std::int64_t>(n / 2));
    };

    std::ofstream exportFile(exportPath, std::ios::binary | std::ios::trunc);
    std::string text;
    // Counting down from frames - 1 makes the export newest first. Text is flushed once it passes
    // 1 MiB and at i == 0; with zero frames nothing is written.
    for (std::size_t i = frames; i-- > 0;) {
        text += test::SatnogsLine(timeOf(i), ExportFrame(i, values),
                                  i % 2 ? "Station_1207-JO62qm" : "Station_2214-JN58td", "\r\n");
        if (text.size() > (std::size_t{1} << 20) || i == 0) {
            exportFile.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    exportFile.close();

    std::ofstream captureFile(capturePath, std::ios::binary | std::ios::trunc);
    test::CaptureBuilder capture;
    for (std::size_t i = 0; i < frames; ++i) {
        capture.addTime(timeOf(i)).add(ExportFrame(i, values));
        if (capture.bytes().size() > (std::size_t{1} << 20) || i + 1 == frames) {
            captureFile.write(reinterpret_cast<const char*>(capture.bytes().data()),
                              static_cast<std::streamsize>(capture.bytes().size()));
            capture = test::CaptureBuilder();
        }
    }
    captureFile.close();
    // Each stream is checked after close, so a failed open, write or close of either file gives
    // false.
    return static_cast<bool>(exportFile) && static_cast<bool>(captureFile);
}

test::Bytes PassCapture(int beacons, int firstSecond) {
    // The seed is the first second, so equal arguments give equal bytes.
    std::mt19937 rng(static_cast<std::uint32_t>(firstSecond));
    test::CaptureBuilder capture;
    for (int i = 0; i < beacons; ++i) {
        capture.addTime(TimeText(firstSecond + i));
        capture.add(test::MakeBeaconFrame(test::RandomChannelValues(rng)));
    }
    return capture.bytes();
}

}  // namespace plovantis::bench
