#include "platform/FileCalls.h"

#include <cerrno>
#include <filesystem>

#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay functions
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace plovantis {

std::FILE* StreamOn(int fd, const char* mode) {
    if (fd < 0) return nullptr;
#ifdef _WIN32
    std::FILE* file = _fdopen(fd, mode);
#else
    std::FILE* file = ::fdopen(fd, mode);
#endif
    if (file == nullptr) {
        const int reason = errno;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        errno = reason;
    }
    return file;
}

std::FILE* OpenNewFile(const std::string& utf8Path) {
#ifdef _WIN32
    // The C runtime's fopen knows no "x" here; _O_EXCL is the same promise.
    return StreamOn(
        _wopen(PathFromUtf8(utf8Path).c_str(),
               _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE),
        "wb");
#else
    return std::fopen(utf8Path.c_str(), "wbx");
#endif
}

std::FILE* OpenToWriteThrough(const std::string& utf8Path) {
#ifdef _WIN32
    return StreamOn(_wopen(PathFromUtf8(utf8Path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT),
                    "wb");
#else
    return StreamOn(::open(utf8Path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC), "wb");
#endif
}

void UseBinaryMode([[maybe_unused]] std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#endif
}

int SyncToDisk(std::FILE* file) {
#ifdef _WIN32
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) return 0;
    errno = ErrnoOfWindowsError(GetLastError());
    return -1;
#else
    return fsync(fileno(file));
#endif
}

int CheckWritable(const std::string& utf8Path) {
#ifdef _WIN32
    return _waccess(PathFromUtf8(utf8Path).c_str(), 2);
#else
    return access(utf8Path.c_str(), W_OK);
#endif
}

std::error_code ReplaceByRename(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Write-through: the rename itself is on the disk when the call returns.
    if (MoveFileExW(PathFromUtf8(from).c_str(), PathFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return {ErrnoOfWindowsError(GetLastError()), std::generic_category()};
#else
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
#endif
}

}  // namespace plovantis
