#include "archive/ArchivePaths.h"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "input/FrameTap.h"
#include "input/links/Link.h"
#include "platform/FileChecks.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

constexpr std::array<const char*, 4> kSqliteSuffixes = {"", "-wal", "-shm", "-journal"};

// SQLite names its -wal and -shm after the file a symbolic link leads to.
std::string Resolved(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(PathFromUtf8(path), ec);
    return ec ? path : Utf8FromPath(resolved);
}

}  // namespace

bool IsArchiveFile(const std::string& archivePath, const std::string& path) {
    for (const std::string& archive : {archivePath, Resolved(archivePath)}) {
        for (const char* suffix : kSqliteSuffixes) {
            if (WouldBeSameFile(archive + suffix, path)) return true;
        }
    }
    return false;
}

bool IsDailyArchiveFile(const std::string& archivePath, const std::string& path) {
    // Each "-YYYY-MM-DD" in the archive's name is a day whose daily file might be it.
    const std::size_t nameStart = archivePath.find_last_of("/\\") + 1;  // npos + 1 == 0
    for (std::size_t dash = archivePath.find('-', nameStart); dash != std::string::npos;
         dash = archivePath.find('-', dash + 1)) {
        const std::string date = archivePath.substr(dash + 1, 10);
        if (date.size() != 10) break;
        const std::optional<std::int64_t> day = UtcSecondsOfText(date + " 00:00:00");
        if (day && IsArchiveFile(archivePath, DailyPath(path, *day))) return true;
    }
    return false;
}

}  // namespace plovantis
