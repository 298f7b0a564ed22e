// satnogs-test-server: the test suite's stand-in for the network's database, as a program, for
// trying the upload and the fetch by hand (README, "SatNOGS network"). Listens on 127.0.0.1 only.
//   satnogs-test-server [--port N] [--token T] [--serve EXPORT.csv] [--norad ID]
// Every upload it stores is printed on stdout as one line, "<timestamp> <frame> <source>".
// With --serve, the lines of a SatNOGS export ("time|hex|...|observer") are served to fetches of
// that NORAD ID. It runs until SIGINT or SIGTERM; stopping and starting it again plays a database
// that was away for a while.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "support/LocalSatnogsServer.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) {
    g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace plovantis::test;
    std::uint16_t port = 8008;
    std::string token = "test-token";
    std::string serve;
    std::int64_t norad = 99999;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "usage: satnogs-test-server [--port N] [--token T] [--serve EXPORT.csv] "
                         "[--norad ID]\n";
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
