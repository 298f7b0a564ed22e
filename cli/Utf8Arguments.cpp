/*
 * Gives the command line's arguments as UTF-8. On Windows they come from the wide command line,
 * each converted through a filesystem path; elsewhere, or when CommandLineToArgvW fails, argv is
 * copied as it stands.
 */
#include "Utf8Arguments.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>

#include "platform/Utf8Path.h"
#endif

namespace plovantis::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            arguments.push_back(Utf8FromPath(std::filesystem::path(wide[i])));
        }
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace plovantis::cli
