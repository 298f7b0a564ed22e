// Writes a station's year as one capture: passes of about 10 minutes every 90 minutes through
// 2026, a beacon every 1.2 s of each pass (2 920 000 distinct beacons), each after its
// time frame, times rising. Optionally the same frames as a SatNOGS export of a second station
// (newest first, as the database writes its exports). The spacing can be changed: --interval
// seconds between beacons, --per-pass beacons in a run, --gap seconds between runs (by default
// what is left of a 90-minute orbit), --beacons in all (the last run cut short); for example a
// beacon every 8 s in runs of 600 with 50-minute gaps, as a slower beacon heard all along:
//   make-year OUT.kss --interval 8 --per-pass 600 --gap 3000 --beacons 400000
//   make-year OUT.kss [--satnogs OUT.csv] [--passes N] [--interval S] [--per-pass N] [--gap S]
//                     [--beacons N]
// The values behave like a spacecraft's, so that charts over the year show something true: the
// battery voltage drifts down slowly and swings with each orbit's charge and discharge; the
// panel currents follow the season (the sun's distance) and each pass's sun angle as the orbit
// precesses; temperatures cycle with sunlight and season; a few single beacons carry a spike;
// on 2026-07-14 the power system resets once (its telemetry counter starts again at 0 and its
// reset count goes up). The output is the same on every run.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "decoding/Channels.h"
#include "input/LiveCapture.h"
#include "support/Frames.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

constexpr std::int64_t kYearStart = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kOrbit = 90 * 60;

// How the beacons are spaced.
struct Spacing {
    double interval = 1.2;         // seconds between two beacons of a pass
    std::int64_t perPass = 500;    // 10 minutes
    std::int64_t period = kOrbit;  // from one pass's start to the next one's
    std::int64_t passes = 365 * 86400 / kOrbit;
    std::int64_t lastPass = 500;  // beacons in the last pass
};
constexpr std::int64_t kResetAt = 1783987200;  // 2026-07-14 00:00:00 UTC
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kSecondStation = "Station_0815-JO40kk";

class Noise {
  public:
    explicit Noise(std::uint32_t seed) : rng_(seed) {}
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(rng_() % static_cast<std::uint32_t>(hi - lo + 1));
    }

  private:
    std::mt19937 rng_;
};

class Output {
  public:
    explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~Output() { close(); }
    bool ok() const { return file_ != nullptr && ok_; }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const void* data, std::size_t size) {
        if (file_ != nullptr && std::fwrite(data, 1, size, file_) != size) ok_ = false;
    }
    bool close() {
        if (file_ == nullptr) return ok_;
        ok_ = std::fclose(file_) == 0 && ok_;
        file_ = nullptr;
        return ok_;
    }

  private:
    std::FILE* file_;
    bool ok_ = true;
};

struct Beacon {
    std::int64_t time;
    Bytes frame;
};

// Raw field integers of one beacon (value = raw / divisor).
std::array<std::int64_t, kChannelCount> Fields(const Spacing& spacing, std::int64_t time,
                                               std::int64_t indexInPass, double sunAngle,
                                               std::int64_t counter, std::int64_t resets,
                                               Noise& noise) {
    std::array<std::int64_t, kChannelCount> raw{};
    const double day = static_cast<double>(time - kYearStart) / 86400.0;
    // The sun is nearest in early January: about 3 % more light than in July.
    const double season = 1.0 + 0.033 * std::cos(2 * kPi * (day - 3) / 365.25);
    const double orbitPhase = std::fmod(static_cast<double>(time - kYearStart), kOrbit) / kOrbit;
    const bool sunlit = orbitPhase < 0.62;
    const double angle = std::cos(sunAngle);  // how squarely the panels face the sun this pass

    std::int64_t solarTotal = 0;
    for (int panel = 0; panel < 3; ++panel) {
        const auto p = static_cast<std::size_t>(panel);
        const double spin = std::fmod(
            static_cast<double>(indexInPass) * spacing.interval / 96.0 + panel / 3.0, 1.0);
        const double light =
            sunlit ? std::max(0.0, 1.0 - 3.0 * std::fabs(spin - 0.5)) * angle * season : 0.0;
        if (light > 0.05) {
            raw[0 + p] = 4150 + static_cast<std::int64_t>(800 * light) + noise.between(-15, 15);
            raw[3 + p] = static_cast<std::int64_t>(620 * light) + noise.between(0, 6);
        } else {
            raw[0 + p] = noise.between(120, 480);
            raw[3 + p] = 0;
        }
        solarTotal += raw[3 + p];
    }
    raw[7] = 44 + noise.between(0, 4);
    raw[8] = 118 + noise.between(0, 8);
    raw[9] = 0;
    raw[10] = 14 + noise.between(0, 2);
    raw[49] = 195 + noise.between(0, 30);
    raw[6] = solarTotal - (raw[7] + raw[8] + raw[10] + raw[49]);

    // Battery: ages by about 0.15 V over the year; charges in sunlight, sags in eclipse.
    const double swing = sunlit ? 120 * orbitPhase / 0.62 : 120 - 300 * (orbitPhase - 0.62);
    const auto battery = static_cast<std::int64_t>(8000 - 0.41 * day + swing) + noise.between(0, 8);
    raw[34] = battery;
    raw[50] = battery - 60 - noise.between(0, 20);

    // Temperatures: warm in sunlight, cold in eclipse, a few degrees more in the northern summer.
    const double warmth = (sunlit ? 4.0 : -3.0) - 3.0 * std::cos(2 * kPi * (day - 15) / 365.25);
    for (int k = 11; k <= 14; ++k) {
        raw[static_cast<std::size_t>(k)] = 19 + (k % 2) + static_cast<std::int64_t>(warmth);
    }
    raw[39] = 24 + static_cast<std::int64_t>(warmth * 1.5);
    raw[40] = 21 + static_cast<std::int64_t>(warmth);

    raw[20] = sunlit ? 0 : 1;
    raw[23] = 1;
    raw[25] = 1;
    raw[26] = 1;
    raw[32] = battery >= 8100 ? 1 : 0;
    raw[35] = counter;
    raw[36] = time - 2;
    raw[37] = resets;
    raw[38] = 0x11;
    const std::int64_t elevation = 60 - std::abs(indexInPass - spacing.perPass / 2) / 5;
    raw[41] = -118 + elevation + noise.between(-2, 2);
    raw[42] = -116 + noise.between(-2, 2);
    raw[43] = 29 + noise.between(-1, 1);
    raw[44] = 14 + noise.between(-1, 1);
    raw[45] = 1;
    raw[46] = 0x24;
    raw[47] = time - 1;
    raw[48] = time - kYearStart + 4000000;
    return raw;
}

// The beacons of one pass, from a noise of its own: a pass comes out the same whichever order
// the passes are written in (the export goes newest first).
std::vector<Beacon> PassBeacons(const Spacing& spacing, std::int64_t passIndex,
                                std::int64_t& spikes) {
    const std::int64_t pass = kYearStart + 1800 + passIndex * spacing.period;
    Noise noise(static_cast<std::uint32_t>(2026 + passIndex));
    // The orbit precesses: the sun angle of the passes wanders over about two months.
    const double sunAngle =
        0.2 + 0.9 * std::fabs(std::sin(2 * kPi * static_cast<double>(pass - kYearStart) /
                                       (61.0 * 86400)));
    std::vector<Beacon> beacons;
    const std::int64_t count = passIndex + 1 == spacing.passes ? spacing.lastPass : spacing.perPass;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t time =
            pass + static_cast<std::int64_t>(static_cast<double>(i) * spacing.interval);
        const std::int64_t number = passIndex * spacing.perPass + i;
        const bool afterReset = time >= kResetAt;
        // The counter runs on from 100000 and starts again at 0 with the reset.
        const std::int64_t resetNumber =
            ((kResetAt - kYearStart - 1800 + spacing.period - 1) / spacing.period) *
            spacing.perPass;
        const std::int64_t counter = afterReset ? number - resetNumber : 100000 + number;
        auto raw = Fields(spacing, time, i, sunAngle, counter, afterReset ? 4 : 3, noise);
        // A few single spikes: one beacon in about 600 000 reads a wild panel current.
        if (noise.between(0, 599999) == 0) {
            raw[4] = 2900;
            ++spikes;
        }
        ChannelValues values{};
        for (std::size_t k = 0; k < values.size(); ++k) {
            values[k] = static_cast<double>(raw[k]) / kChannels[k].divisor;
        }
        beacons.push_back({time, MakeBeaconFrame(values, "QZ4TW")});
    }
    return beacons;
}

}  // namespace

int main(int argc, char** argv) {
    std::string capturePath;
    std::string exportPath;
    Spacing spacing;
    std::optional<std::int64_t> passes;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> gap;
    const char* usage =
        "usage: make-year OUT.kss [--satnogs OUT.csv] [--passes N] [--interval S] [--per-pass N] "
        "[--gap S] [--beacons N]\n";
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool value = i + 1 < argc;
            if (arg == "--satnogs" && value) {
                exportPath = argv[++i];
            } else if (arg == "--passes" && value) {
                passes = std::stoll(argv[++i]);
            } else if (arg == "--interval" && value) {
                spacing.interval = std::stod(argv[++i]);
            } else if (arg == "--per-pass" && value) {
                spacing.perPass = std::stoll(argv[++i]);
            } else if (arg == "--gap" && value) {
                gap = std::stoll(argv[++i]);
            } else if (arg == "--beacons" && value) {
                total = std::stoll(argv[++i]);
            } else if (capturePath.empty() && !arg.starts_with("-")) {
                capturePath = arg;
            } else {
                throw std::invalid_argument(arg);
            }
        }
    } catch (const std::exception&) {
        std::cerr << usage;
        return 2;
    }
    const auto passLength = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(spacing.perPass) * spacing.interval));
    if (capturePath.empty() || !(spacing.interval > 0) || spacing.perPass <= 0 ||
        (gap && *gap < 0) || (total && *total <= 0) || (passes && *passes < 0)) {
        std::cerr << usage;
        return 2;
    }
    // By default a pass starts every orbit; a given gap follows the end of the pass.
    spacing.period = gap ? passLength + *gap : std::max(kOrbit, passLength);
    if (total) {
        spacing.passes = (*total + spacing.perPass - 1) / spacing.perPass;
        spacing.lastPass = *total - (spacing.passes - 1) * spacing.perPass;
    } else {
        spacing.passes = passes.value_or(365 * 86400 / spacing.period);
        spacing.lastPass = spacing.perPass;
    }
    const std::int64_t passCount = spacing.passes;
    std::int64_t spikes = 0;
    std::int64_t beacons = 0;
    Output capture(capturePath);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> timeFrame;
    for (std::int64_t pass = 0; pass < passCount; ++pass) {
        for (const Beacon& beacon : PassBeacons(spacing, pass, spikes)) {
            const std::string text = UtcTimeText(beacon.time);
            timeFrame.assign(1, kTimeFrameCommand);
            timeFrame.insert(timeFrame.end(), text.begin(), text.end());
            AppendKissFramed(out, timeFrame);
            AppendKissFramed(out, beacon.frame);
            ++beacons;
        }
        if (out.size() > (std::size_t{1} << 22)) {
            capture.write(out.data(), out.size());
            out.clear();
        }
    }
    capture.write(out.data(), out.size());
    if (!capture.close()) {
        std::cerr << "make-year: cannot write " << capturePath << "\n";
        return 1;
    }
    if (!exportPath.empty()) {
        Output exportFile(exportPath);
        std::int64_t ignored = 0;
        for (std::int64_t pass = passCount - 1; pass >= 0; --pass) {
            const std::vector<Beacon> beacons = PassBeacons(spacing, pass, ignored);
            for (auto beacon = beacons.rbegin(); beacon != beacons.rend(); ++beacon) {
                exportFile.write(
                    SatnogsLine(UtcTimeText(beacon->time), beacon->frame, kSecondStation));
            }
        }
        if (!exportFile.close()) {
            std::cerr << "make-year: cannot write " << exportPath << "\n";
            return 1;
        }
    }
    std::cout << capturePath << ": " << beacons << " beacons in " << passCount << " passes, "
              << spikes << " spikes\n";
    return 0;
}
