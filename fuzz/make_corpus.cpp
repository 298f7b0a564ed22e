// Writes the seed corpora of the fuzz targets into <dir>/kiss_fuzz, <dir>/satnogs_fuzz,
// <dir>/conf_ini_fuzz and <dir>/paths_fuzz, from the test support's frame builders. The output is
// the same on every run.
//   build-fuzz/make-fuzz-corpus fuzz/corpus

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

bool Write(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool Write(const std::filesystem::path& file, const Bytes& bytes) {
    return Write(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool WriteCaptures(const std::filesystem::path& dir) {
    std::mt19937 rng(20261212);
    bool ok = true;

    // A short pass as the capture software writes it: time frame, beacon, now and then an
    // extended beacon and a ground station's frame.
    CaptureBuilder pass;
    for (int i = 0; i < 4; ++i) {
        pass.addTime("2026-12-12 20:00:0" + std::to_string(i) + " UTC");
        pass.add(MakeBeaconFrame(RandomChannelValues(rng)));
        if (i == 1) pass.add(MakeDataFrame(kExtendedBeaconFrameSize));
        if (i == 2) pass.add(MakeDataFrame(40, "DL0GS"));
    }
    ok &= Write(dir / "pass", pass.bytes());

    // Every channel at a value whose bytes are 192 or 219, so the beacon is full of escapes.
    ChannelValues escapes{};
    for (std::size_t k = 0; k < escapes.size(); ++k) escapes[k] = (k % 2 == 0) ? 192 : 219;
    Bytes escaped = MakeBeaconFrame(escapes);
    for (std::size_t i = kAx25HeaderEnd; i < escaped.size(); ++i) escaped[i] = (i % 2) ? 192 : 219;
    ok &= Write(dir / "escapes", CaptureBuilder().add(escaped).bytes());

    // Frame lengths around the buffer and the kinds: 90, 92, 106, 513, 514 bytes, a time frame
    // of 91 bytes, a frame shorter than the call sign, and a data frame of the command alone.
    CaptureBuilder lengths;
    for (std::size_t length : {1u, 5u, 12u, 90u, 92u, 106u, 513u, 514u}) {
        lengths.add(MakeDataFrame(length));
    }
    lengths.addTime(std::string(90, '7'));
    ok &= Write(dir / "lengths", lengths.bytes());

    // Escapes at the edges: a lone FESC at the end, FESC before other bytes, doubled FENDs,
    // and a last piece that no FEND closes.
    const Bytes edges = {192, 192, 0,  219, 65,  219, 221, 220, 219, 220, 221, 219,
                         192, 9,   50, 48,  219, 192, 192, 0,   1,   2,   219};
    ok &= Write(dir / "edges", edges);
    // One frame past the 16-bit length, so the saturation is reached from the start.
    ok &= Write(dir / "past-16-bit", CaptureBuilder().add(MakeDataFrame(32800)).bytes());
    ok &= Write(dir / "only-fend", Bytes(16, 192));
    ok &= Write(dir / "only-fesc", Bytes(16, 219));
    ok &= Write(dir / "empty", Bytes{});
    return ok;
}

bool WriteExports(const std::filesystem::path& dir) {
    std::mt19937 rng(20261213);
    std::string pass = "\xEF\xBB\xBF";
    for (int i = 3; i >= 0; --i) {
        const Bytes beacon = MakeBeaconFrame(RandomChannelValues(rng));
        const std::string time = "2026-12-12 20:00:0" + std::to_string(i);
        pass += SatnogsLine(time, beacon, "Station_5-IO91", "\r\n");
        pass += SatnogsLine(time, beacon, "Station_77-KO04hr", "\r\n");
    }
    std::string iso = SatnogsLine("2026-12-12T20:29:41.250Z", MakeDataFrame(106), "S", "\n");
    iso += "2026-12-12T20:29:40Z|" + SatnogsHex(MakeDataFrame(40), true) + "\n";
    const std::string bad =
        "no separator\n|ABCD\n2026-12-12 20:29|AB\n2026-12-12 20:29:41||S\n"
        "2026-12-12 20:29:41|ABC\n2026-12-12 20:29:41|AB G0\n2026-12-12 20:29:41|AB\rCD\n\n\r\n";
    const std::string longFrame = SatnogsLine("2026-12-12 20:29:41", MakeDataFrame(3000));
    const std::pair<const char*, std::string> seeds[] = {
        {"pass", pass},
        {"iso-and-lower-case", iso},
        {"unreadable", bad},
        {"long-frame", longFrame},
        {"cut-off-cr", "2026-12-12 20:29:41|0A1B\r"},
        {"empty", ""},
    };
    bool ok = true;
    for (const auto& [name, text] : seeds) ok &= Write(dir / std::string(name), text);
    return ok;
}

bool WriteConfIni(const std::filesystem::path& dir) {
    const std::string_view seeds[][2] = {
        {"both", "IMAGE_PATH=C:\\Plovantis\\shots\\\r\nSCREENSHOT=YES\r\n"},
        {"case-blanks", "  image_path  =  /home/op/Shots/  \nscreenshot = no\n"},
        {"cr-only", "SCREENSHOT=No\rIMAGE_PATH=D:/a b/\r"},
        {"comment-equals", "# IMAGE_PATH=ignored\nIMAGE_PATH=x=y\n=\nSCREENSHOT\n"},
        {"last-wins", "IMAGE_PATH=one\r\n\r\nIMAGE_PATH=two\r\nSCREENSHOT=yes\tx"},
        {"latin1", "IMAGE_PATH=C:\\Bilder\\\xE4\xF6\xFC\\\nSCREENSHOT=\xFF"},
    };
    bool ok = true;
    for (const auto& [name, text] : seeds) ok &= Write(dir / std::string(name), text);
    return ok;
}

bool WritePaths(const std::filesystem::path& dir) {
    using namespace std::string_view_literals;
    // The snapshot folder, a NUL, then the capture path.
    const std::string_view seeds[][2] = {
        {"windows", "C:\\Plovantis\\\0C:\\captures\\pass.2026-12-12.kss"sv},
        {"posix", "/home/op/shots/\0/data/passes/pass.kss"sv},
        {"dotted-folder", "shots/\0/data/v1.2/capture"sv},
        {"no-folder", "\0pass.kss"sv},
        {"mixed-separators", "D:/a\\b/\0C:/x\\y.z/name.with.dots"sv},
        {"dot-only", "\0."sv},
    };
    bool ok = true;
    for (const auto& [name, text] : seeds) ok &= Write(dir / std::string(name), text);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make-fuzz-corpus <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    bool ok = true;
    for (const char* target : {"kiss_fuzz", "satnogs_fuzz", "conf_ini_fuzz", "paths_fuzz"}) {
        std::filesystem::create_directories(root / target);
    }
    ok &= WriteCaptures(root / "kiss_fuzz");
    ok &= WriteExports(root / "satnogs_fuzz");
    ok &= WriteConfIni(root / "conf_ini_fuzz");
    ok &= WritePaths(root / "paths_fuzz");
    if (!ok) std::cerr << "make-fuzz-corpus: could not write every seed\n";
    return ok ? 0 : 1;
}
