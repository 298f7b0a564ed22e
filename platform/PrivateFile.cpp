#include "platform/PrivateFile.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "input/Utf8Path.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace plovantis {

namespace {
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}
}  // namespace

std::string UserConfigFolder() {
#ifdef _WIN32
    return Environment("LOCALAPPDATA");
#else
    const std::string xdg = Environment("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    const std::string home = Environment("HOME");
    if (home.empty()) return {};
    return home + "/.config";
#endif
}

FileAccess AccessOf(const std::string& utf8Path) {
#ifdef _WIN32
    std::error_code error;
    const auto status = std::filesystem::status(PathFromUtf8(utf8Path), error);
    if (!std::filesystem::exists(status)) return FileAccess::kMissing;
    if (!std::filesystem::is_regular_file(status)) return FileAccess::kNotRegularFile;
    return FileAccess::kOwnerOnly;
#else
    struct stat info {};
    if (::stat(utf8Path.c_str(), &info) != 0) return FileAccess::kMissing;
    if (!S_ISREG(info.st_mode)) return FileAccess::kNotRegularFile;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0 ? FileAccess::kOthersMayRead
                                                     : FileAccess::kOwnerOnly;
#endif
}

}  // namespace plovantis
