/*
 * Sorts a path into missing, not a regular file, readable by others or owner-only, from its status
 * on the platform.
 */
#include "platform/PrivateFile.h"

#include <filesystem>
#include <system_error>

#include "platform/Utf8Path.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace plovantis {

FileAccess AccessOf(const std::string& utf8Path) {
#ifdef _WIN32
    std::error_code error;
    // A status error leaves a status that does not exist, so it is reported as kMissing.
    const auto status = std::filesystem::status(PathFromUtf8(utf8Path), error);
    if (!std::filesystem::exists(status)) return FileAccess::kMissing;
    if (!std::filesystem::is_regular_file(status)) return FileAccess::kNotRegularFile;
    return FileAccess::kOwnerOnly;
#else
    struct stat info {};
    if (::stat(utf8Path.c_str(), &info) != 0) return FileAccess::kMissing;
    if (!S_ISREG(info.st_mode)) return FileAccess::kNotRegularFile;
    // Only the group and other read bits are checked; write or execute bits alone still give
    // kOwnerOnly.
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0 ? FileAccess::kOthersMayRead
                                                     : FileAccess::kOwnerOnly;
#endif
}

}  // namespace plovantis
