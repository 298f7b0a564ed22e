// satnogs-test-server: the test suite's stand-in for the network's database, as a program, for
// trying the upload and the fetch by hand (README, "SatNOGS network"). Listens on 127.0.0.1 only.
//   satnogs-test-server [--port N] [--token T] [--serve EXPORT.csv] [--norad ID]
//                       [--generate N [--page-size K]] [--loop] [--page FILE]
//                       [--no-throttle] [--daily-limit] [--redirect URL]
// Every upload it stores is printed on stdout as one line, "<timestamp> <frame> <source>".
// With --serve, the lines of a SatNOGS export ("time|hex|...|observer") are served to fetches of
// that NORAD ID. It runs until SIGINT or SIGTERM; stopping and starting it again plays a database
// that was away for a while.
// For trying a fetch against a hostile database: --generate N serves N made-up beacons (two a
// second, newest first, from 2026-12-12 00:00:00 UTC back, --page-size a page, default 1000)
// without holding them; --loop serves one page whose "next" is the page itself; --page FILE
// answers every page with the file's content as it stands.
// As the database: 6 list requests a minute per token (the 7th answered 429 with Retry-After;
// --no-throttle turns it off), 404 for a NORAD ID other than --norad's, the upload's
// validations; --daily-limit plays a satellite flagged for a frequency violation (one list
// request a day, then 429 without Retry-After); --redirect URL answers everything with 301 there.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "network/TelemetryForm.h"
#include "support/LocalSatnogsServer.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

constexpr std::int64_t kGeneratedNewest = 1797033600;  // 2026-12-12 00:00:00 UTC

// The i-th made-up beacon: 90 bytes, QZ4TW's, i in the payload so that each is its own.
std::string GeneratedFrameHex(std::int64_t i) {
    std::vector<std::uint8_t> bytes(90, 0x55);
    const char* destination = "CQ    ";
    const char* source = "QZ4TW ";
    for (int k = 0; k < 6; ++k) {
        bytes[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(destination[k] << 1);
        bytes[static_cast<std::size_t>(7 + k)] = static_cast<std::uint8_t>(source[k] << 1);
    }
    bytes[6] = 0x60;
    bytes[13] = 0x61;
    bytes[14] = 0x03;
    bytes[15] = 0xF0;
    for (int k = 0; k < 8; ++k)
        bytes[static_cast<std::size_t>(60 + k)] = static_cast<std::uint8_t>(i >> (8 * k));
    return plovantis::HexText(bytes);
}

std::string GeneratedResult(std::int64_t i) {
    std::string time = plovantis::TimeTextFromSeconds(kGeneratedNewest - i / 2, true);
    return R"({"frame":")" + GeneratedFrameHex(i) + R"(","timestamp":")" + time +
           R"(","observer":"Station_)" + std::to_string(i % 7) + R"("})";
}

// Page `page` of `count` made-up beacons, `size` a page, with the link to the next one.
std::string GeneratedPage(std::int64_t count, std::int64_t size, int page,
                          const std::string& self) {
    const std::int64_t first = (static_cast<std::int64_t>(page) - 1) * size;
    std::string body = R"({"next":)";
    if (first + size < count) {
        body +=
            '"' + self.substr(0, self.find("&page=")) + "&page=" + std::to_string(page + 1) + '"';
    } else {
        body += "null";
    }
    body += R"(,"previous":null,"results":[)";
    for (std::int64_t i = first; i < std::min(count, first + size); ++i) {
        if (i > first) body += ',';
        body += GeneratedResult(i);
    }
    return body + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plovantis::test;
    std::uint16_t port = 8008;
    std::string token = "test-token";
    std::string serve;
    std::int64_t norad = 99999;
    std::int64_t generate = 0;
    std::int64_t pageSize = 1000;
    bool loop = false;
    bool throttle = true;
    bool dailyLimit = false;
    std::string redirect;
    std::string pageFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--loop") {
            loop = true;
            continue;
        }
        if (arg == "--no-throttle") {
            throttle = false;
            continue;
        }
        if (arg == "--daily-limit") {
            dailyLimit = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "usage: satnogs-test-server [--port N] [--token T] [--serve EXPORT.csv] "
                         "[--norad ID] [--generate N [--page-size K]] [--loop] [--page FILE] "
                         "[--no-throttle] [--daily-limit] [--redirect URL]\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            port = static_cast<std::uint16_t>(std::stoi(value));
        } else if (arg == "--token") {
            token = value;
        } else if (arg == "--serve") {
            serve = value;
        } else if (arg == "--norad") {
            norad = std::stoll(value);
        } else if (arg == "--page") {
            pageFile = value;
        } else if (arg == "--redirect") {
            redirect = value;
        } else if (arg == "--generate") {
            generate = std::stoll(value);
        } else if (arg == "--page-size") {
            pageSize = std::max<std::int64_t>(1, std::stoll(value));
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }
    std::vector<ServedFrame> frames;
    if (!serve.empty()) {
        std::ifstream in(serve);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto first = line.find('|');
            const auto second = line.find('|', first + 1);
            if (first != 19 || second == std::string::npos) continue;
            std::string time = line.substr(0, 19);
            time[10] = 'T';
            frames.push_back({time + "Z", line.substr(first + 1, second - first - 1),
                              line.substr(line.rfind('|') + 1), norad});
        }
    }
    LocalSatnogsServer server(port);
    server.setToken(token);
    server.setFrames(std::move(frames));
    server.setKnownSatellites({norad});
    if (throttle) server.throttleAsTheDatabase();
    if (dailyLimit) server.setDailyLimited({norad});
    if (!redirect.empty()) server.setRedirect(301, redirect);
    if (!pageFile.empty()) {
        std::ifstream in(pageFile, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        server.setPageMaker([body](int, const std::string&) { return body; });
    } else if (generate > 0) {
        server.setPageMaker([generate, pageSize](int page, const std::string& self) {
            return GeneratedPage(generate, pageSize, page, self);
        });
    } else if (loop) {
        server.setPageMaker([](int, const std::string& self) {
            return R"({"next":")" + self + R"(","previous":null,"results":[)" + GeneratedResult(0) +
                   "]}";
        });
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::cerr << "satnogs-test-server: " << server.url() << " (token from --token)\n";
    std::size_t printed = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto uploads = server.uploads();
        for (; printed < uploads.size(); ++printed) {
            const auto& fields = uploads[printed].fields;
            const auto field = [&fields](const char* key) {
                const auto it = fields.find(key);
                return it == fields.end() ? std::string("-") : it->second;
            };
            std::cout << field("timestamp") << ' ' << field("frame") << ' ' << field("source")
                      << std::endl;
        }
    }
    return 0;
}
