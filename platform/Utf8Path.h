#pragma once
// Paths as the program carries them: UTF-8 text (the command line's arguments, the window's
// file names), turned into the platform's own form where a file is looked at or opened.
// In:  a path as UTF-8 text.  Out: a std::filesystem::path, or an open std::FILE*.
// On Windows the path becomes a wide (UTF-16) one, so that names outside the ANSI code page
// ("pass-Ж.kss") open too; elsewhere the bytes are the path as they stand. Every file the core
// reads, writes or inspects is named through here.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace plovantis {

// Never throws: on Windows a byte sequence that is not UTF-8 becomes U+FFFD, a name that then
// opens nothing and is reported as missing.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path: nullptr with errno set when it fails.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

}  // namespace plovantis
