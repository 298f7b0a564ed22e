// Writes the captures that bench/run.sh times whole programs on:
//   bench-capture <path> <megabytes>            the mixed capture (many escapes)
//   bench-capture <path> pass <beacons>          a pass: each beacon after its time frame
//   bench-capture <path> fill <megabytes> <byte> one byte value throughout (0, 219, ...): no FEND
//   bench-capture <export.csv> satnogs <frames> <capture.kss>
//                                                the same frames as a SatNOGS export and as a
//                                                capture with time frames
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "BenchCaptures.h"

namespace {

bool WriteBytes(const std::string& path, const plovantis::test::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// Written a MiB at a time, so a GiB needs no GiB of memory.
bool WriteFill(const std::string& path, long megabytes, int byte) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<char> block(std::size_t{1} << 20, static_cast<char>(byte));
    for (long i = 0; i < megabytes && out; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plovantis::bench;
    const std::vector<std::string> args(argv + 1, argv + argc);
    bool ok = false;
    if (args.size() == 2 && std::atoi(args[1].c_str()) > 0) {
        ok = WriteMixedCapture(args[0], static_cast<std::size_t>(std::atoi(args[1].c_str())));
    } else if (args.size() == 3 && args[1] == "pass" && std::atoi(args[2].c_str()) > 0) {
        ok = WriteBytes(args[0], PassCapture(std::atoi(args[2].c_str()), 0));
    } else if (args.size() == 4 && args[1] == "fill" && std::atol(args[2].c_str()) > 0) {
        ok = WriteFill(args[0], std::atol(args[2].c_str()), std::atoi(args[3].c_str()));
    } else if (args.size() == 4 && args[1] == "satnogs" && std::atol(args[2].c_str()) > 0) {
        ok = WriteSatnogsExportAndCapture(args[0], args[3],
                                          static_cast<std::size_t>(std::atol(args[2].c_str())));
    } else {
        std::cerr << "usage: bench-capture <path> <megabytes> | <path> pass <beacons> | "
                     "<path> fill <megabytes> <byte> | <export.csv> satnogs <frames> "
                     "<capture.kss>\n";
        return 2;
    }
    if (!ok) {
        std::cerr << "bench-capture: could not write " << args[0] << '\n';
        return 1;
    }
    return 0;
}
