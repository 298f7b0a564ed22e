/*
 * Builds the wire bytes frame by frame: each frame is recorded and then framed by a CaptureBuilder
 * whose bytes are appended to the content, and each cut helper returns ascending start offsets
 * that ChunksOf turns into the pieces a reader would receive.
 */
#include "support/ModemStream.h"

#include <algorithm>
#include <random>

#include "input/LiveCapture.h"

namespace plovantis::test {

ModemStream MakeModemStream(int beacons, unsigned seed) {
    std::mt19937 rng(seed);
    ModemStream stream;
    auto send = [&stream](const Bytes& frame, bool doubledFend) {
        stream.frames.push_back(frame);
        CaptureBuilder wire;
        wire.add(frame);
        const Bytes& framed = wire.bytes();
        // Modems open and close every frame with a FEND, so two meet between frames.
        stream.content.insert(stream.content.end(), framed.begin() + (doubledFend ? 0 : 1),
                              framed.end());
    };
    // A FEND opens the stream, so the first frame, which keeps its own leading FEND, starts after
    // two.
    stream.content.push_back(192);
    for (int i = 0; i < beacons; ++i) {
        ChannelValues values = RandomChannelValues(rng);
        // Field bytes of 192 and 219, which the wire and the capture must escape.
        values[35] = 192 + 219 * 256;
        stream.beaconValues.push_back(values);
        send(MakeBeaconFrame(values), i % 2 == 0);
        // The other kinds of frame come after beacons 1, 2 and 3, so at least four beacons are
        // needed for all of them; frames holds them interleaved, beaconValues only the beacons.
        if (i == 1) send(MakeDataFrame(kExtendedBeaconFrameSize), true);
        if (i == 2) send(MakeDataFrame(40, "DL0PLV"), false);
        if (i == 3) send(MakeDataFrame(600), true);
    }
    return stream;
}

Bytes ExpectedCapture(const std::vector<Bytes>& frames, std::int64_t firstSecond) {
    CaptureBuilder capture;
    std::int64_t second = firstSecond;
    // Each frame gets the next second as its time text, as a TickingClock starting at firstSecond
    // would give.
    for (const Bytes& frame : frames) capture.addTime(UtcTimeText(second++)).add(frame);
    return capture.bytes();
}

std::vector<std::size_t> CutsEveryByte(const Bytes& content) {
    std::vector<std::size_t> cuts;
    // Cuts 1 to size - 1 make every chunk one byte long; content of one byte or none gives no cut
    // and a single chunk.
    for (std::size_t i = 1; i < content.size(); ++i) cuts.push_back(i);
    return cuts;
}

std::vector<std::size_t> CutsInsideEscapePairs(const Bytes& content) {
    std::vector<std::size_t> cuts;
    // The cut lands after every FESC (219); stopping before the last byte keeps each cut inside
    // the content.
    for (std::size_t i = 0; i + 1 < content.size(); ++i) {
        if (content[i] == 219) cuts.push_back(i + 1);
    }
    return cuts;
}

std::vector<std::size_t> CutsAroundFends(const Bytes& content) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i + 1 < content.size(); ++i) {
        if (content[i] == 192) cuts.push_back(i + 1);
    }
    return cuts;
}

std::vector<std::size_t> CutsAtRandom(const Bytes& content, unsigned seed, std::size_t count) {
    std::mt19937 rng(seed);
    std::vector<std::size_t> cuts;
    if (content.size() < 2) return cuts;
    std::uniform_int_distribution<std::size_t> at(1, content.size() - 1);
    for (std::size_t i = 0; i < count; ++i) cuts.push_back(at(rng));
    // Sorted and without duplicates, as ChunksOf needs, so no chunk is empty and fewer than count
    // cuts may come back.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

std::vector<Bytes> ChunksOf(const Bytes& content, const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> chunks;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        // n ascending cuts give n + 1 chunks, the last running to the end.
        chunks.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(from),
                            content.begin() + static_cast<std::ptrdiff_t>(cut));
        from = cut;
    }
    chunks.emplace_back(content.begin() + static_cast<std::ptrdiff_t>(from), content.end());
    return chunks;
}

}  // namespace plovantis::test
