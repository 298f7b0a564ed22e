// The yardsticks of the program-level speed targets: the least a program must do for each job,
// written plainly, without the decoder's state, listener or dispatch.
//   bench-minimal split CAPTURE       read in 1 MiB blocks, split at FEND, undo the escapes
//   bench-minimal csv CAPTURE OUT     the same, then every beacon's CSV line as --all writes
//                                     it (fields from the channel table, std::to_chars, 1 MiB
//                                     writes, fsync at the end)
// Both print what they found, so the work can't be left out and the counts can be compared.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/Channels.h"

namespace {

using namespace plovantis;

constexpr std::size_t kBlock = std::size_t{1} << 20;

// Calls onFrame(data, size) for every un-escaped frame of the file.
template <typename OnFrame>
bool ForEachFrameOfFile(const char* path, OnFrame&& onFrame) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    std::vector<std::uint8_t> block(kBlock);
    std::vector<std::uint8_t> frame;  // the piece in progress, un-escaped
    bool escape = false;
    std::size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) {
        const std::uint8_t* p = block.data();
        const std::uint8_t* const end = p + got;
        while (p < end) {
            const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, 192, end - p));
            const std::uint8_t* const stop = fend ? fend : end;
            for (; p < stop; ++p) {
                const std::uint8_t b = *p;
                if (escape) {
                    escape = false;
                    if (b == 220 || b == 221) {
                        frame.push_back(b == 220 ? 192 : 219);
                        continue;
                    }
                    frame.push_back(219);
                }
                if (b == 219) {
                    escape = true;
                } else {
                    frame.push_back(b);
                }
            }
            if (fend == nullptr) break;
            if (escape) frame.push_back(219);
            escape = false;
            if (!frame.empty()) onFrame(frame.data(), frame.size());
            frame.clear();
            p = fend + 1;
        }
    }
    std::fclose(in);
    return true;
}

int Split(const char* path) {
    std::uint64_t frames = 0, bytes = 0;
    if (!ForEachFrameOfFile(path, [&](const std::uint8_t*, std::size_t size) {
            ++frames;
            bytes += size;
        })) {
        return 1;
    }
    std::printf("frames: %llu, bytes: %llu\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(bytes));
    return 0;
}

char* AppendValue(char* out, const std::uint8_t* f, const ChannelSpec& row) {
    const FieldKindFacts& facts = FactsOf(row.field);
    std::uint32_t bits = 0;
    for (int k = facts.width - 1; k >= 0; --k) bits = (bits << 8) | f[row.firstByte + k];
    std::int64_t raw;
    if (facts.isSigned) {
        raw = facts.width == 2 ? static_cast<std::int16_t>(bits) : static_cast<std::int8_t>(bits);
    } else {
        raw = (bits >> FieldShift(row)) & facts.mask;
    }
    if (raw > facts.readableMax) raw = 0;  // what --all writes for an unreadable u32
    if (row.divisor == 1) return std::to_chars(out, out + 24, raw).ptr;
    if (raw < 0) {
        *out++ = '-';
        raw = -raw;
    }
    out = std::to_chars(out, out + 24, raw / 1000).ptr;
    if (int fraction = static_cast<int>(raw % 1000); fraction != 0) {
        *out++ = '.';
        *out++ = static_cast<char>('0' + fraction / 100);
        if (fraction % 100 != 0) *out++ = static_cast<char>('0' + fraction / 10 % 10);
        if (fraction % 10 != 0) *out++ = static_cast<char>('0' + fraction % 10);
    }
    return out;
}

int Csv(const char* path, const char* outPath) {
    std::FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) return 1;
    std::vector<char> buffer(kBlock + 4096);
    std::size_t used = 0;
    auto put = [&](std::string_view text) {
        std::memcpy(buffer.data() + used, text.data(), text.size());
        used += text.size();
    };
    put("time;");
    for (const ChannelSpec& row : kChannels) {
        put(row.caption);
        put(";");
    }
    put("\r\n");
    std::string time;
    std::uint64_t beacons = 0;
    const bool read = ForEachFrameOfFile(path, [&](const std::uint8_t* f, std::size_t size) {
        if (f[0] == 9) {
            time.assign(reinterpret_cast<const char*>(f + 1), std::min<std::size_t>(size - 1, 19));
            return;
        }
        if (FrameKindOf(size) != FrameKind::Beacon) return;
        ++beacons;
        put(time);
        put(";");
        char* p = buffer.data() + used;
        for (const ChannelSpec& row : kChannels) {
            p = AppendValue(p, f, row);
            *p++ = ';';
        }
        *p++ = '\r';
        *p++ = '\n';
        used = static_cast<std::size_t>(p - buffer.data());
        if (used >= kBlock) {
            std::fwrite(buffer.data(), 1, used, out);
            used = 0;
        }
    });
    std::fwrite(buffer.data(), 1, used, out);
    const bool written = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    std::fclose(out);
    std::printf("beacons: %llu\n", static_cast<unsigned long long>(beacons));
    return read && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "split" && argc == 3) return Split(argv[2]);
    if (mode == "csv" && argc == 4) return Csv(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench-minimal split CAPTURE | csv CAPTURE OUT\n");
    return 2;
}
