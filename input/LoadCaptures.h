#pragma once
// The one load loop, for the window and plovantis-decode.
// In:  the sorted list of chosen files, the reader for their format, and the caller's steps
//      before and after each file (the window's status line, yield and refresh; the CLI's counts).
// Out: for each file CurrentFile, then its frames through the reader into the shared state (or a
//      beacon stream); the files that could not be read, with the reason, for the caller to report.
// The load's start (StartLoad) is the caller's: the window does it before its file dialog.

#include <functional>
#include <string>
#include <vector>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameTap.h"
#include "input/KissReader.h"

namespace plovantis {

// The formats a load reads: KISS captures and SatNOGS exports (input/SatnogsReader.h).
enum class CaptureFormat { Kiss, Satnogs };

struct LoadSteps {
    CaptureReader read = ReadKissFile;
    // After CurrentFile is set and before the file is read.
    std::function<void(const std::string& path)> beforeRead;
    // After the file was read (or found unreadable).
    std::function<void(const std::string& path)> afterRead;
    // Beacons go here instead of the store when set.
    const BeaconStream* stream = nullptr;
    // Every frame read, with its station, time and source, also goes here when set (the
    // archive), before any rule of the load.
    FrameTap* tap = nullptr;
    // When set and true, the load ends: asked before each file, and by the read between its
    // blocks (through the listener's stopRequested), so a long file need not be read to its end.
    std::function<bool()> stopRequested;
};

struct UnreadableCapture {
    std::string path;
    std::string reason;
};

// Reads every file in the given order, until a stop is requested. Returns the files that could
// not be read.
std::vector<UnreadableCapture> LoadCaptures(Module1& m, const std::vector<std::string>& paths,
                                            CoreListener& listener, const LoadSteps& steps = {});

// "The following files could not be read:" and one line "<path>: <reason>" per file.
std::string UnreadableCapturesText(const std::vector<UnreadableCapture>& files);

}  // namespace plovantis
