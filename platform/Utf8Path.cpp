/*
 * Converts paths between the UTF-8 text the program carries and the platform's native form. On
 * Windows each direction goes through UTF-16 with two calls to the conversion API, one to size the
 * result and one to fill it. Elsewhere the bytes pass through unchanged. OpenFile builds on
 * PathFromUtf8.
 */
#include "platform/Utf8Path.h"

#include <climits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plovantis {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
#ifdef _WIN32
    // The API takes int lengths, so empty or oversized input yields an empty path.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int length = static_cast<int>(utf8.size());
    // A null buffer asks only for the length needed. The explicit length means no terminator is
    // counted or written.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
    return std::filesystem::path(std::move(wide));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

std::string Utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& wide = path.native();
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
#else
    return path.native();
#endif
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode) {
#ifdef _WIN32
    // Each mode byte is widened by value, so "rb" becomes L"rb".
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(PathFromUtf8(utf8Path).c_str(), wideMode.c_str());
#else
    return std::fopen(utf8Path.c_str(), mode);
#endif
}

}  // namespace plovantis
