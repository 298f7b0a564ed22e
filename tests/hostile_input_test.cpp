// Files an operator should never have, through the file entry points: captures of nothing but
// FEND or FESC, a 20 MiB piece that no FEND closes, frames far past the buffer and the 16-bit
// length, a folder or a vanished file in place of a capture, and conf.ini files of binary
// garbage or megabyte lines. None may crash or hang; each leaves the state as stated.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "decoding/Module1.h"
#include "input/ConfIni.h"
#include "input/KissReader.h"
#include "support/Frames.h"
#include "support/TempDir.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    WriteBytes(path, std::string(bytes.begin(), bytes.end()));
}

Bytes Repeated(std::size_t count, std::uint8_t byte) {
    return Bytes(count, byte);
}

// Every byte value but FEND, FESC pairs and lone FESCs among them.
Bytes PieceWithoutFend(std::size_t size) {
    Bytes piece(size);
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<std::uint8_t>(i * 7 + 3);
        piece[i] = b == kFend ? kFesc : b;
    }
    return piece;
}

// What a read leaves behind. A frame that never comes leaves the earlier frame's state alone.
struct CaptureCase {
    const char* name;
    std::function<void(const std::string& path)> make;  // puts whatever the case needs at path
    std::size_t callSigns;                              // reads that saw a data frame
    std::string lastCallSign;                           // of the last data frame, when there is one
    std::int16_t frameLength;                           // 42 when no frame was read
    std::uint64_t frameFullLength;  // bytes of the last frame; 0 when no frame was read
    std::string frameTime;          // "kept" when no time frame was read
};

const std::string kTimeText = "2026-12-12 20:00:00";

const CaptureCase kCaptureCases[] = {
    {"only FEND bytes, 1 MiB", [](const std::string& p) { WriteBytes(p, Repeated(kMiB, kFend)); },
     0, "", 42, 0, "kept"},
    {"only FESC bytes, 1 MiB", [](const std::string& p) { WriteBytes(p, Repeated(kMiB, kFesc)); },
     0, "", 42, 0, "kept"},
    {"1 MiB of FESC closed by one FEND: one frame of lone escapes",
     [](const std::string& p) {
         Bytes bytes = Repeated(kMiB, kFesc);
         bytes.push_back(kFend);
         WriteBytes(p, bytes);
     },
     1, "nnnnn", 32767, kMiB, "kept"},
    {"20 MiB piece without FEND",
     [](const std::string& p) { WriteBytes(p, PieceWithoutFend(20 * kMiB)); }, 0, "", 42, 0,
     "kept"},
    {"40000-byte data frame",
     [](const std::string& p) {
         WriteBytes(p, CaptureBuilder().add(MakeDataFrame(40000, "HUGE1")).bytes());
     },
     1, "HUGE1", 32767, 40000, "kept"},
    {"40000-byte time frame",
     [](const std::string& p) {
         Bytes frame = MakeTimeFrame(kTimeText);
         frame.resize(40000, 'x');
         WriteBytes(p, CaptureBuilder().add(frame).bytes());
     },
     0, "", 32767, 40000, kTimeText},
    {"40000 escape pairs: a 40000-byte frame of FEND data bytes",
     [](const std::string& p) {
         Bytes bytes{kFend};
         for (int i = 0; i < 40000; ++i) bytes.insert(bytes.end(), {kFesc, kTfend});
         bytes.push_back(kFend);
         WriteBytes(p, bytes);
     },
     1, "`````", 32767, 40000, "kept"},
    {"empty file", [](const std::string& p) { WriteBytes(p, Bytes{}); }, 0, "", 42, 0, "kept"},
    {"a folder in place of the file",
     [](const std::string& p) { std::filesystem::create_directory(p); }, 0, "", 42, 0, "kept"},
    {"a file removed before it is read",
     [](const std::string& p) {
         WriteBytes(p, CaptureBuilder().add(MakeBeaconFrame({})).bytes());
         std::filesystem::remove(p);
     },
     0, "", 42, 0, "kept"},
};

}  // namespace

TEST(HostileCapture, ReadsWithoutCrashOrHangAndKeepsTheStateAsStated) {
    for (const CaptureCase& c : kCaptureCases) {
        TempDir dir;
        const std::string path = dir.file("hostile.kss");
        c.make(path);

        Module1 m;
        m.FrameLength = 42;
        m.FrameTime = "kept";
        StartLoad(m);
        RecordingListener listener;
        ReadKissFile(m, path, listener);

        EXPECT_EQ(listener.callSigns.size(), c.callSigns) << c.name;
        if (!listener.callSigns.empty()) {
            EXPECT_EQ(listener.callSigns.back(), c.lastCallSign) << c.name;
        }
        EXPECT_EQ(m.FrameLength, c.frameLength) << c.name;
        EXPECT_EQ(m.FrameFullLength, c.frameFullLength) << c.name;
        EXPECT_EQ(m.FrameTime, c.frameTime) << c.name;
        // No beacon, extended beacon or message comes out of any of them.
        EXPECT_EQ(m.BeaconCount.asNumber(), 0) << c.name;
        EXPECT_EQ(m.ExtendedBeaconCount, 0) << c.name;
        EXPECT_EQ(m.DroppedBeaconCount, 0) << c.name;
        EXPECT_TRUE(listener.hexLog.empty()) << c.name;
        EXPECT_TRUE(listener.messages.empty()) << c.name;
        EXPECT_EQ(listener.busyCalls, (std::vector<bool>{true, false})) << c.name;
    }
}

namespace {

// 64 KiB of random bytes: NULs, line ends, "=" and bytes from 128 up among them.
std::string BinaryGarbage() {
    std::mt19937 rng(4711);
    std::string garbage(64 * 1024, '\0');
    for (char& c : garbage) c = static_cast<char>(rng() & 0xFF);
    return garbage;
}

struct ConfFileCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string imagePath;  // kDefault when nothing applies
    bool showButton;
};

const std::string kDefault = "/opt/plovantis/";
const std::string kSettings = "\r\nIMAGE_PATH=/data/shots/\r\nSCREENSHOT=NO\r\n";

const ConfFileCase kConfFileCases[] = {
    {"binary garbage", [](const std::string& p) { WriteBytes(p, BinaryGarbage()); }, kDefault,
     true},
    {"binary garbage, then the settings",
     [](const std::string& p) { WriteBytes(p, BinaryGarbage() + kSettings); }, "/data/shots/",
     false},
    {"a 1 MiB line without a key",
     [](const std::string& p) { WriteBytes(p, std::string(kMiB, 'x')); }, kDefault, true},
    // conf.ini is read up to kConfIniReadLimit (1 MiB); what lies beyond is tested with the
    // file kinds in conf_ini_test.cpp.
    {"a line up to the read limit, then the settings",
     [](const std::string& p) {
         WriteBytes(p, std::string(kConfIniReadLimit - kSettings.size(), '=') + kSettings);
     },
     "/data/shots/", false},
    {"a folder that fills the read limit",
     [](const std::string& p) {
         const std::string start = "SCREENSHOT=NO\nIMAGE_PATH=";
         WriteBytes(p, start + std::string(kConfIniReadLimit - start.size(), 'd'));
     },
     std::string(kConfIniReadLimit - 25, 'd'), false},
    {"a folder in place of the file",
     [](const std::string& p) { std::filesystem::create_directory(p); }, kDefault, true},
};

}  // namespace

TEST(HostileConfIni, AppliesWhatItCanAndNothingElse) {
    for (const ConfFileCase& c : kConfFileCases) {
        TempDir dir;
        const std::string path = dir.file("conf.ini");
        c.make(path);
        StartupSettings settings{kDefault, true};
        ApplyConfIniFile(path, settings);
        EXPECT_TRUE(settings.imagePath == c.imagePath)
            << c.name << ": folder of " << settings.imagePath.size() << " bytes";
        EXPECT_EQ(settings.showSnapshotButton, c.showButton) << c.name;
    }
}
