#pragma once
// What every mode of plovantis-decode shares: its exit statuses and how it complains.

#include <iostream>
#include <string_view>

namespace plovantis::cli {

inline constexpr std::string_view kProgram = "plovantis-decode";

enum ExitCode : int { kSuccess = 0, kNotWritten = 1, kUsage = 2, kNoBeacon = 3 };

// "plovantis-decode: message" on standard error.
inline void Complain(std::string_view message) {
    std::cerr << kProgram << ": " << message << '\n';
}

}  // namespace plovantis::cli
