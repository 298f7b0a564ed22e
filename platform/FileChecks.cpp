/*
 * Answers questions about a path through std::filesystem: its kind, the reason text when it is not
 * a regular file, and whether two paths name one file now or would once created.
 */
#include "platform/FileChecks.h"

#include <cerrno>
#include <filesystem>

#include "platform/Utf8Path.h"

namespace plovantis {

namespace fs = std::filesystem;

PathKind KindOfPath(const std::string& utf8Path, std::error_code& error) {
    const fs::file_status status = fs::status(PathFromUtf8(utf8Path), error);
    // A path that simply does not exist is reported as Missing with no error; any other status
    // failure keeps its error code and also returns Missing.
    if (error && error.value() == ENOENT) error.clear();
    if (error || !fs::exists(status)) return PathKind::Missing;
    if (fs::is_regular_file(status)) return PathKind::RegularFile;
    if (fs::is_directory(status)) return PathKind::Folder;
    return PathKind::Other;
}

PathKind KindOfPath(const std::string& utf8Path) {
    std::error_code ignored;
    return KindOfPath(utf8Path, ignored);
}

bool IsRegularFile(const std::string& utf8Path) {
    return KindOfPath(utf8Path) == PathKind::RegularFile;
}

std::string_view NotRegularFileText(PathKind kind) {
    return kind == PathKind::Folder ? "is a folder" : "not a regular file";
}

bool IsSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // Any error, such as one path not existing, makes the answer false.
    const bool same = fs::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
    return !ec && same;
}

bool WouldBeSameFile(const std::string& a, const std::string& b) {
    if (IsSameFile(a, b)) return true;
    std::error_code ec;
    // A purely lexical match: "logs/a.csv" and "./logs/../logs/a.csv" normalize to the same
    // absolute path.
    return fs::absolute(PathFromUtf8(a), ec).lexically_normal() ==
           fs::absolute(PathFromUtf8(b), ec).lexically_normal();
}

}  // namespace plovantis
