#pragma once
// conf.ini beside the program. In: the file's bytes (only a regular file, links followed, and at
// most its first kConfIniReadLimit bytes). Out: StartupSettings, that is IMAGE_PATH (snapshot
// folder prefix), SCREENSHOT (whether the snapshot button shows), and the archive's STATION,
// SATELLITE_CALL and ARCHIVE, which start-up (and plovantis-decode) apply.
// Keys and the SCREENSHOT value compare without regard to case; IMAGE_PATH keeps its case.
// Lines end at CR LF, CR or LF; only spaces are trimmed.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace plovantis {

struct StartupSettings {
    StartupSettings() = default;
    StartupSettings(std::string path, bool snapshotButton)
        : imagePath(std::move(path)), showSnapshotButton(snapshotButton) {}

    std::string imagePath;
    bool showSnapshotButton = true;
    // The archive: STATION (our station's name in it), SATELLITE_CALL (only frames whose source
    // call sign starts with it are archived), ARCHIVE (its path, or NO for none; empty: the
    // default place). Values keep their case.
    std::string station;
    std::string satelliteCall;
    std::string archive;
};

// ARCHIVE=NO, in any case: the window archives nothing.
bool ArchiveTurnedOff(const StartupSettings& settings);

// Applies every line of the file's content to settings, in file order; the last key wins.
void ApplyConfIni(std::string_view content, StartupSettings& settings);

// Every "KEY=value" line of the content, in file order, with the key and the value trimmed of
// spaces (the key keeps its case: keys compare without regard to case, see ConfKeyIs). Lines
// without "=" and lines starting with "#" are not given.
void ForEachConfIniEntry(
    std::string_view content,
    const std::function<void(std::string_view key, std::string_view value)>& take);
bool ConfKeyIs(std::string_view key, std::string_view name);

// No more of conf.ini is read: a settings file is a few lines long.
inline constexpr std::size_t kConfIniReadLimit = std::size_t{1} << 20;

// Reads and applies the file. Only a regular file is read (a FIFO would block the start, a
// device such as /dev/zero would never end); a missing, unreadable or other file changes
// nothing. Beyond the first kConfIniReadLimit bytes nothing is read, and a line that the limit
// cuts is ignored with the rest.
void ApplyConfIniFile(const std::string& path, StartupSettings& settings);

// The file's content as ApplyConfIniFile reads it; nothing for a file it would not read.
std::optional<std::string> ReadConfIniFile(const std::string& path);

}  // namespace plovantis
