#pragma once
// plovantis-decode --kiss-tcp / --kiss-serial / --agw: live reception without a window.
// In:  the modem link (connected out to, never listened on; see input/links/), the capture file
//      and the CSV file to write, SIGINT/SIGTERM to end.
// Out: the capture recorded by the reception (input/Reception.h); its sinks here: the CSV header
//      at once and one line per beacon as it arrives (the bytes --all writes for the capture), or
//      with --json the JSON Lines of the same beacons, flushed line by line; one line per beacon
//      on stdout; link changes on stderr, each after the UTC time. The link runs in standalone
//      Asio (cli/AsioLink), so that this part stays free of Qt and builds for Windows.

#include <string>
#include <string_view>

#include "input/FrameTap.h"
#include "input/Reception.h"
#include "input/links/Link.h"

namespace plovantis::cli {

struct LiveOptions {
    LinkSettings link;
    std::string capture;  // under daily rotation, the name the dated files are made from
    std::string csv;      // the beacons' file: the CSV, or with json its JSON Lines
    char decimalPoint = '.';
    bool json = false;  // --json
    // Every recorded frame also goes here (the archive), its source the link's name
    // (LinkSourceName: "kiss-tcp HOST:PORT", "kiss-serial DEVICE", "agw HOST:PORT").
    FrameTap* tap = nullptr;
    // With --influx: told of each beacon after the files (the writer catches up beside it).
    BeaconSink* influx = nullptr;
};

// Receives until SIGINT or SIGTERM. 0 when the files were written completely; 1 when one of
// them could not be opened or written (the reason goes to stderr).
int ReceiveLive(const LiveOptions& options);

// One line on standard error during a reception, after the UTC time ("2026-12-13T06:19:38Z
// plovantis-decode: ..."), so that a log of weeks can be read; one write, safe from any thread.
void SayDuringReception(std::string_view message);

}  // namespace plovantis::cli
