#pragma once
// Whether a file is its owner's alone: the platform call a secret kept in a file needs.

#include <string>

namespace plovantis {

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
