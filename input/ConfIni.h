#pragma once
// conf.ini beside the program: IMAGE_PATH (snapshot folder prefix) and SCREENSHOT (whether the
// snapshot button shows). Keys and the SCREENSHOT value compare without regard to case;
// IMAGE_PATH keeps its case. Lines end at CR LF, CR or LF; only spaces are trimmed.

#include <string>
#include <string_view>

namespace plovantis {

struct StartupSettings {
    std::string imagePath;
    bool showSnapshotButton = true;
};

// Applies every line of the file's content to settings, in file order; the last key wins.
void ApplyConfIni(std::string_view content, StartupSettings& settings);

// Reads and applies the file; a missing or unreadable file changes nothing.
void ApplyConfIniFile(const std::string& path, StartupSettings& settings);

}  // namespace plovantis
