// Writes the data frames of a capture as TNC2 monitor text, one file per frame, for Dire Wolf's
// gen_packets to turn into 1200 baud AFSK audio: a pass to feed a software modem by hand.
//   kiss-to-tnc2 samples/sample-pass.kss /tmp/pass
// gives /tmp/pass/frame-0001.txt ... (time frames are left out: the receiver writes its own).
// gen_packets reads at most 399 characters of a line; a frame whose text is longer is named on
// standard error and left out.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "input/KissFrameReader.h"
#include "support/Frames.h"
#include "support/Tnc2.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kiss-to-tnc2 CAPTURE.kss FOLDER\n";
        return 2;
    }
    const std::string content = plovantis::test::ReadFileBytes(argv[1]);
    if (content.empty()) {
        std::cerr << "kiss-to-tnc2: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::filesystem::path folder = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int written = 0;
    int number = 0;
    for (const auto& frame : plovantis::SplitKissFrames(
             std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()))) {
        if (frame.empty() || (frame[0] & 0x0F) != 0) continue;  // time frames and commands
        ++number;
        const auto text = plovantis::test::Tnc2MonitorText(frame);
        if (!text || text->size() > 399) {
            std::cerr << "kiss-to-tnc2: frame " << number
                      << (text ? " needs more than 399 characters" : " is no AX.25 UI frame")
                      << ", left out\n";
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04d.txt", number);
        std::ofstream out(folder / name, std::ios::binary);
        out << *text;  // no newline: one frame per file
        if (!out.flush()) {
            std::cerr << "kiss-to-tnc2: cannot write " << (folder / name).string() << '\n';
            return 1;
        }
        ++written;
    }
    std::cout << written << " frames written to " << folder.string() << '\n';
    return 0;
}
