// Writes the synthetic sample capture samples/sample-pass.kss and, beside it,
// samples/sample-pass.values.csv with the exact channel values of every beacon in it, and
// samples/sample-pass-satnogs.csv: the same pass as two SatNOGS stations received it.
// Regenerate (the output is the same on every run):
//   cmake --build build --target make-sample && build/tools/make-sample samples/
//
// The pass: 120 beacons of QZ4TW every 7.5 s from 2026-12-12 20:00:00 (15 minutes), each after a
// time frame as the capture software writes them; the spinning satellite lights its three solar
// panels in turn and enters eclipse near the end of the pass. Extended beacons (106 bytes) and a
// few frames of a ground station are interleaved. Counters and on-board times run so that some
// field bytes are 192 and 219, which the capture must escape.
//
// The SatNOGS export holds the satellite's frames (beacons and extended beacons, not the ground
// station's) as the network's database exports them, newest first: station 1207 heard the pass
// until beacon 90, station 2214 from beacon 25 on, each frame stamped with the second of its
// reception. Every beacon was heard at least once, so the export decodes to the same beacons as
// the capture; the frames both stations heard are duplicates.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "decoding/Channels.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr int kBeacons = 120;
constexpr double kBeaconInterval = 7.5;                // seconds
constexpr std::int64_t kPassStart = 1797105600;        // 2026-12-12 20:00:00 UTC
constexpr double kSpinPeriod = 96.0;                   // seconds per revolution
constexpr int kEclipseFrom = 100;                      // first beacon in the Earth's shadow
constexpr std::int64_t kTelemetryNumberStart = 48278;  // low byte passes 192 and 219
constexpr std::int64_t kUptimeStart = 523417;
// Beacons [from, to) that each station heard, with the frames sent between them.
struct Station {
    const char* name;
    int from;
    int to;
};
constexpr Station kStations[] = {{"Station_1207-JO62qm", 0, 90}, {"Station_2214-JN58td", 25, 120}};

// mt19937's output is fixed by the standard; the library's distributions are not, so the
// generator draws its noise from the raw numbers itself.
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : rng_(seed) {}
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(rng_() % static_cast<std::uint32_t>(hi - lo + 1));
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(rng_() >> 24); }

  private:
    std::mt19937 rng_;
};

std::string TimeText(double secondsIntoPass) {
    const auto t = static_cast<std::int64_t>(secondsIntoPass) + 20 * 3600;
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-12 %02d:%02d:%02d", static_cast<int>(t / 3600),
                  static_cast<int>(t / 60 % 60), static_cast<int>(t % 60));
    return text;
}

// 0 to 1: how squarely a panel faces the sun, a triangle over the spin (exact arithmetic only,
// so every platform writes the same file).
double Illumination(double t, int panel) {
    const double x = std::fmod(t / kSpinPeriod + panel / 3.0, 1.0);
    return std::max(0.0, 1.0 - 3.0 * std::fabs(x - 0.5));
}

// Raw field integers of one beacon; the channel value is raw / divisor.
std::array<std::int64_t, kChannelCount> BeaconFields(int i, Noise& noise) {
    std::array<std::int64_t, kChannelCount> raw{};
    const double t = i * kBeaconInterval;
    const bool sunlit = i < kEclipseFrom;

    std::int64_t solarTotal = 0;
    for (int panel = 0; panel < 3; ++panel) {
        const double light = sunlit ? Illumination(t, panel) : 0.0;
        const auto p = static_cast<std::size_t>(panel);
        if (light > 0.05) {
            raw[0 + p] = 4150 + static_cast<std::int64_t>(800 * light) + noise.between(-15, 15);
            raw[3 + p] = static_cast<std::int64_t>(620 * light) + noise.between(0, 6);
        } else {
            raw[0 + p] = noise.between(120, 480);
            raw[3 + p] = 0;
        }
        solarTotal += raw[3 + p];
    }

    // Power channels: 1, 2 and 4 on, 3 off; the UHF transmitter draws most.
    raw[7] = 44 + noise.between(0, 4);
    raw[8] = 118 + noise.between(0, 8);
    raw[9] = 0;
    raw[10] = 14 + noise.between(0, 2);
    raw[49] = 195 + noise.between(0, 30);
    const std::int64_t load = raw[7] + raw[8] + raw[10] + raw[49];
    raw[6] = solarTotal - load;  // charging positive, discharging negative

    // Battery: charges through the lit part of the pass, sags in eclipse.
    const std::int64_t battery = sunlit ? 7905 + i * 2 + noise.between(0, 8)
                                        : 8105 - (i - kEclipseFrom) * 9 + noise.between(0, 6);
    raw[34] = battery;
    raw[50] = battery - 60 - noise.between(0, 20);

    for (int k = 11; k <= 14; ++k)
        raw[static_cast<std::size_t>(k)] = 19 + (k % 2) + i / 40 - (sunlit ? 0 : 1);

    // Status bits: heater 1 comes on in eclipse; charge voltage reached near the top.
    raw[20] = sunlit ? 0 : 1;
    raw[23] = 1;  // channel 4
    raw[24] = 0;  // channel 3
    raw[25] = 1;  // channel 2
    raw[26] = 1;  // channel 1
    raw[31] = 0;
    raw[32] = battery >= 8100 ? 1 : 0;
    raw[33] = 0;

    raw[35] = kTelemetryNumberStart + i;
    raw[36] = kPassStart + static_cast<std::int64_t>(t) - 2;
    raw[37] = 3;
    raw[38] = 0x11;
    raw[39] = 24 + i / 20;
    raw[40] = 21 + i / 30;
    // The ground station's signal rises to the pass's culmination and falls again.
    const std::int64_t elevation = 60 - std::abs(i - kBeacons / 2);
    raw[41] = -118 + elevation + noise.between(-2, 2);
    raw[42] = -116 + noise.between(-2, 2);
    raw[43] = 29 + noise.between(-1, 1);
    raw[44] = 14 + noise.between(-1, 1);
    raw[45] = 1;
    raw[46] = 0x24;
    raw[47] = kPassStart + static_cast<std::int64_t>(t) - 1;
    raw[48] = kUptimeStart + static_cast<std::int64_t>(t);
    return raw;
}

ChannelValues ValuesOf(const std::array<std::int64_t, kChannelCount>& raw) {
    ChannelValues values{};
    for (std::size_t k = 0; k < values.size(); ++k) {
        values[k] = static_cast<double>(raw[k]) / kChannels[k].divisor;
    }
    return values;
}

// Integers as they are, thousandths with three decimals: text a reader parses back exactly.
std::string ValueText(std::int64_t raw, double divisor) {
    if (divisor == 1) return std::to_string(raw);
    const std::int64_t magnitude = raw < 0 ? -raw : raw;
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%03lld", raw < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 1000),
                  static_cast<long long>(magnitude % 1000));
    return text;
}

Bytes ExtendedBeacon(Noise& noise) {
    Bytes frame = MakeAx25Header("QZ4TW");
    const std::string tag = "PLVEXT01";
    frame.insert(frame.end(), tag.begin(), tag.end());
    while (frame.size() < kExtendedBeaconFrameSize) frame.push_back(noise.byte());
    return frame;
}

Bytes GroundStationFrame() {
    Bytes frame = MakeAx25Header("DL0PLV", "QST");
    const std::string text = "=5012.34N/00812.34E-Plovantis ground station";
    frame.insert(frame.end(), text.begin(), text.end());
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "samples";
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    const std::string capturePath = folder + "sample-pass.kss";
    const std::string valuesPath = folder + "sample-pass.values.csv";
    const std::string exportPath = folder + "sample-pass-satnogs.csv";

    Noise noise(20261212);
    CaptureBuilder capture;
    std::string table;
    int extended = 0;
    // The satellite's frames as the stations logged them, oldest first; reversed at the end.
    std::vector<std::string> exportLines;
    int duplicates = 0;
    const auto received = [&](int beacon, const std::string& time, const Bytes& frame) {
        int heard = 0;
        for (const Station& station : kStations) {
            if (beacon < station.from || beacon >= station.to) continue;
            exportLines.push_back(SatnogsLine(time, frame, station.name));
            if (heard++ > 0) ++duplicates;
        }
    };
    for (int i = 0; i < kBeacons; ++i) {
        const double t = i * kBeaconInterval;
        const auto raw = BeaconFields(i, noise);
        const Bytes beacon = MakeBeaconFrame(ValuesOf(raw), "QZ4TW");
        capture.addTime(TimeText(t)).add(beacon);
        received(i, TimeText(t), beacon);

        table += std::to_string(i + 1) + ";" + TimeText(t);
        for (std::size_t k = 0; k < raw.size(); ++k) {
            table += ';';
            table += ValueText(raw[k], kChannels[k].divisor);
        }
        table += "\n";

        if (i % 10 == 5) {
            const Bytes frame = ExtendedBeacon(noise);
            capture.addTime(TimeText(t + 2)).add(frame);
            received(i, TimeText(t + 2), frame);
            ++extended;
        }
        if (i % 30 == 12) capture.addTime(TimeText(t + 4)).add(GroundStationFrame());
    }

    std::string header =
        "# Channel values of every beacon in sample-pass.kss, written by tools/make_sample.cpp\n";
    header +=
        "# beacons=" + std::to_string(kBeacons) + " extended=" + std::to_string(extended) + "\n";
    header += "# beacon;time";
    for (int k = 0; k < kChannelCount; ++k) header += ";ch" + std::to_string(k);
    header += "\n";

    std::ofstream values(valuesPath, std::ios::binary | std::ios::trunc);
    values << header << table;
    values.close();
    std::ofstream exportFile(exportPath, std::ios::binary | std::ios::trunc);
    for (auto line = exportLines.rbegin(); line != exportLines.rend(); ++line) exportFile << *line;
    exportFile.close();
    if (!values || !exportFile || !capture.writeTo(capturePath)) {
        std::cerr << "make-sample: can't write " << capturePath << ", " << valuesPath << " or "
                  << exportPath << "\n";
        return 1;
    }
    std::cout << capturePath << ": " << capture.bytes().size() << " bytes, " << kBeacons
              << " beacons, " << extended << " extended beacons\n"
              << exportPath << ": " << exportLines.size() << " lines, " << duplicates
              << " duplicates\n";
    return 0;
}
