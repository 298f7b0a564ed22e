#pragma once
// Files of a load in which no beacon was found, and what they look like instead.
// In:  the path of such a file and the format it was read as.
// Out: a hint when its content is the other format (a SatNOGS export opened as a capture, or a
//      capture opened as an export), and the one text that names every such file of a load.
// The window shows the text after a load; plovantis-decode says the same on standard error.

#include <string>
#include <vector>

#include "input/LoadCaptures.h"

namespace plovantis {

enum class ContentHint {
    None,           // nothing recognisable: a text file, an empty or foreign capture
    SatnogsExport,  // read as a capture, but its first lines are SatNOGS export lines
    KissCapture,    // read as an export, but it holds KISS frame ends and no export line
};

// Looks at the start of the file only (64 KiB). A file that cannot be read gives None.
ContentHint SniffContent(const std::string& path, CaptureFormat readAs);

struct NoBeaconFile {
    std::string path;
    ContentHint hint = ContentHint::None;
};

// How the hint is put for the window ("File > Open SatNOGS CSV") or the command line
// ("a name ending in .csv, or --format satnogs").
enum class HintAudience { Window, CommandLine };

// "<path>: no beacon was found in it." followed, for a hint, by what it reads as and how to
// open it.
std::string NoBeaconLine(const NoBeaconFile& file, HintAudience audience);

// The window's message: a heading and one NoBeaconLine per file.
std::string NoBeaconText(const std::vector<NoBeaconFile>& files);

}  // namespace plovantis
