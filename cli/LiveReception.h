#pragma once
// plovantis-decode --kiss-tcp: live reception without a window.
// In:  the modem's KISS TCP port (connected out to, never listened on), the capture file and the
//      CSV file to write, SIGINT/SIGTERM to end.
// Out: the capture recorded by LiveCapture; the CSV header at once and one line per beacon as it
//      arrives (the bytes --all writes for the capture), flushed line by line; one line per beacon
//      on stdout; connection changes on stderr. The socket is standalone Asio, so that this part
//      stays free of Qt and builds for Windows.

#include <optional>
#include <string>
#include <string_view>

#include "input/FrameTap.h"

namespace plovantis::cli {

struct HostPort {
    std::string host;
    std::string port;
};

// "HOST:PORT" or "[IPv6]:PORT", a port of 1 to 65535; nullopt for anything else.
std::optional<HostPort> ParseHostPort(std::string_view text);

struct LiveOptions {
    HostPort peer;
    std::string capture;
    std::string csv;
    char decimalPoint = '.';
    // Every recorded frame also goes here (the archive), its source "kiss-tcp HOST:PORT".
    FrameTap* tap = nullptr;
};

// Receives until SIGINT or SIGTERM. 0 when both files were written completely; 1 when one of
// them could not be opened or written (the reason goes to stderr).
int ReceiveKissTcp(const LiveOptions& options);

}  // namespace plovantis::cli
