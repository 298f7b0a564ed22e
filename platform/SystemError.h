#pragma once
// The system's reason for a failed call, as one text on every platform.
// In:  an errno value (or, on Windows, a Windows error code).
// Out: the reason text the messages show ("Permission denied", "No space left on device").

#include <string>

namespace plovantis {

// The reason text of an errno value; 0 (a library that failed without saying why) reads as EIO.
std::string ReasonText(int errorNumber);

// errno after a failed call, or EIO where the library left it unset.
int LastError();

#ifdef _WIN32
// The errno value of a Windows error, so that messages read alike on every platform.
int ErrnoOfWindowsError(unsigned long windowsError);
#endif

}  // namespace plovantis
