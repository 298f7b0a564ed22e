#pragma once
// What a path names, asked of the file system: whether it is a regular file, and whether two
// paths name one file.
// In:  paths as UTF-8 text. Out: the kind of file, its reason text when it is not a regular
//      file, and the same-file test.

#include <string>
#include <string_view>
#include <system_error>

namespace plovantis {

enum class PathKind { Missing, RegularFile, Folder, Other };

// The kind of file the path names, links followed. A path whose status can't be had counts as
// missing; error then says why (it stays clear for a path that simply does not exist).
PathKind KindOfPath(const std::string& utf8Path, std::error_code& error);
PathKind KindOfPath(const std::string& utf8Path);

bool IsRegularFile(const std::string& utf8Path);

// "is a folder" or "not a regular file": why a file that exists can't be read or appended to.
std::string_view NotRegularFileText(PathKind kind);

// Whether both paths name one existing file, through links, other spellings or hard links.
// False when either does not exist.
bool IsSameFile(const std::string& a, const std::string& b);

// IsSameFile, or, for files that do not exist yet, the same path once made absolute and
// normal: two files that would be created as one.
bool WouldBeSameFile(const std::string& a, const std::string& b);

}  // namespace plovantis
