/*
 * One small wrapper per file call, each with a Windows branch on wide paths and C runtime
 * descriptors and a POSIX branch on plain UTF-8 paths. Failures come back as nullptr, -1 or false
 * with errno set, so callers can read the reason through LastError and ReasonText. Descriptors
 * opened here are turned into FILE streams by StreamOn, which owns them from then on.
 */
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
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    // When no stream can be made the descriptor is closed, so the caller owns nothing; errno is
    // saved across the close so that the caller sees why fdopen failed.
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
    // The x in the mode makes fopen fail when the file already exists, so a file of that name is
    // never overwritten.
    return std::fopen(utf8Path.c_str(), "wbx");
#endif
}

std::FILE* OpenToWriteThrough(const std::string& utf8Path) {
#ifdef _WIN32
    return StreamOn(_wopen(PathFromUtf8(utf8Path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT),
                    "wb");
#else
    // No O_CREAT, so a path that has vanished fails here instead of becoming a new regular file.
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
    // Flushes the Windows handle behind the C descriptor; on failure its error is turned into an
    // errno value, so the call reports like fsync.
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) return 0;
    errno = ErrnoOfWindowsError(GetLastError());
    return -1;
#else
    return fsync(fileno(file));
#endif
}

int CheckWritable(const std::string& utf8Path) {
#ifdef _WIN32
    // Mode 2 asks for write access, as W_OK does on POSIX.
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

std::FILE* OpenToAppend(const std::string& utf8Path) {
#ifdef _WIN32
    return _wfopen(PathFromUtf8(utf8Path).c_str(), L"ab");
#else
    // O_NONBLOCK makes opening a FIFO with no reader fail at once with ENXIO instead of blocking;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(utf8Path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    // Non-blocking only for the open: writes wait for a slow reader as writes do.
    const int flags = ::fcntl(fd, F_GETFL);
    // If the flag can't be cleared the descriptor is closed and errno kept, so no half-set file is
    // handed out.
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        return nullptr;
    }
    return StreamOn(fd, "ab");
#endif
}

std::int64_t SizeOfOpenFile(std::FILE* file) {
#ifdef _WIN32
    const __int64 size = _filelengthi64(_fileno(file));
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
#else
    struct stat status {};
    if (::fstat(fileno(file), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
#endif
}

int SeekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

int TruncateOpenFile(std::FILE* file, std::uint64_t size) {
#ifdef _WIN32
    // _chsize_s returns its error instead of setting errno, so it is copied into errno here to
    // match ftruncate.
    const errno_t failed = _chsize_s(_fileno(file), static_cast<__int64>(size));
    if (failed != 0) errno = failed;
    return failed != 0 ? -1 : 0;
#else
    return ::ftruncate(fileno(file), static_cast<off_t>(size));
#endif
}

#ifdef _WIN32
namespace {
bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}
}  // namespace
#endif

bool PathNamesOpenFile(const std::string& utf8Path, std::FILE* file) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION open{};
    // An open handle whose identity can't be read is taken as still at its path, as on POSIX.
    if (!IdentityOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), open)) return true;
    const HANDLE named = CreateFileW(PathFromUtf8(utf8Path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A path that can't be opened at all counts as no longer naming the file.
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION atPath{};
    const bool known = IdentityOf(named, atPath);
    CloseHandle(named);
    // Volume serial and file index together identify one file; both must match.
    return known && open.dwVolumeSerialNumber == atPath.dwVolumeSerialNumber &&
           open.nFileIndexHigh == atPath.nFileIndexHigh &&
           open.nFileIndexLow == atPath.nFileIndexLow;
#else
    struct stat open {};
    // Unknown is taken as still there: only a clear answer makes the caller open again.
    if (::fstat(fileno(file), &open) != 0) return true;
    // A link count of 0 means the open file was deleted, even if another file now has its name.
    if (open.st_nlink == 0) return false;
    struct stat atPath {};
    if (::stat(utf8Path.c_str(), &atPath) != 0) return false;
    return atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
#endif
}

long CurrentProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

bool StreamIsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) != 0;
#endif
}

bool ProcessIsGone(long pid) {
    if (pid <= 0) return false;
#ifdef _WIN32
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // OpenProcess fails with ERROR_INVALID_PARAMETER when no process has that id; any other
    // failure, such as access denied, leaves it counted as running.
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#endif
}

bool LockOpenFile([[maybe_unused]] std::FILE* file) {
#ifdef _WIN32
    return true;  // an open file can't be removed on Windows: that is its lock
#else
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    return ::flock(fileno(file), LOCK_EX | LOCK_NB) == 0;
#endif
}

bool FileIsLocked([[maybe_unused]] const std::string& utf8Path) {
#ifdef _WIN32
    return false;
#else
    const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A missing file is not locked; any other failure to open it counts as locked.
    if (fd < 0) return errno != ENOENT;  // unsure: taken as locked
    // flock locks belong to an open file description, so this new descriptor conflicts even with a
    // lock held by this process.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
#endif
}

}  // namespace plovantis
