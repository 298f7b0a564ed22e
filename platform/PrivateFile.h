#pragma once
// Where the user's own settings live, and whether a file there is the user's alone: the two
// platform calls a secret kept in a file needs.

#include <string>

namespace plovantis {

// The user's configuration folder as UTF-8: $XDG_CONFIG_HOME or ~/.config on Linux,
// %LOCALAPPDATA% on Windows (where the window finds the user's conf.ini too); empty when the
// system names none.
std::string UserConfigFolder();

enum class FileAccess {
    kOwnerOnly,       // a regular file that only its owner may read
    kOthersMayRead,   // its group or everyone may read it
    kMissing,         // nothing there
    kNotRegularFile,  // a folder, a device, ...
};
// On Windows a file in the user's profile is the user's by default; the answer is kOwnerOnly for
// every regular file there.
FileAccess AccessOf(const std::string& utf8Path);

}  // namespace plovantis
