#include "output/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "input/Utf8Path.h"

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

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows before it gives up (Linux: 40).
constexpr int kMaxLinks = 40;

std::string ReasonText(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

// errno after a failed call, or EIO where the library left it unset.
int LastError() {
    return errno != 0 ? errno : EIO;
}

// --- Platform calls: one function each, so each platform's form stands in one place. ---

#ifdef _WIN32
// The errno value of a Windows error, so that messages read alike on every platform.
int ErrnoOf(DWORD windowsError) {
    const std::error_condition condition =
        std::system_category().default_error_condition(static_cast<int>(windowsError));
    return condition.category() == std::generic_category() ? condition.value() : EIO;
}
#endif

// A stream on an open file descriptor, which is closed if no stream can be made.
std::FILE* StreamOn(int fd) {
    if (fd < 0) return nullptr;
#ifdef _WIN32
    std::FILE* file = _fdopen(fd, "wb");
#else
    std::FILE* file = ::fdopen(fd, "wb");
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

// Creates the file only if no file of that name exists (ours or anyone's); nullptr with errno
// set otherwise.
std::FILE* OpenNewFile(const std::string& path) {
#ifdef _WIN32
    // The C runtime's fopen knows no "x" here; _O_EXCL is the same promise.
    return StreamOn(_wopen(PathFromUtf8(path).c_str(),
                           _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE));
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// Opens an existing file that is not a regular file (a device, a FIFO) for writing, without
// creating anything: if it vanished meanwhile, nothing is made in its place.
std::FILE* OpenToWriteThrough(const std::string& path) {
#ifdef _WIN32
    return StreamOn(_wopen(PathFromUtf8(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT));
#else
    return StreamOn(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
#endif
}

// The text is written as bytes: CR LF stays CR LF (Windows' text mode would add a CR).
void UseBinaryMode([[maybe_unused]] std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#endif
}

// The file's bytes on the disk, not only in the system's cache. 0 on success.
int SyncToDisk(std::FILE* file) {
#ifdef _WIN32
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) return 0;
    errno = ErrnoOf(GetLastError());
    return -1;
#else
    return fsync(fileno(file));
#endif
}

// Whether the existing file may be written by this process. 0 when it may.
int CheckWritable(const std::string& path) {
#ifdef _WIN32
    return _waccess(PathFromUtf8(path).c_str(), 2);
#else
    return access(path.c_str(), W_OK);
#endif
}

// Puts from in the place of to in one step: a reader sees the old file or the new one.
std::error_code ReplaceFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Write-through: the rename itself is on the disk when the call returns.
    if (MoveFileExW(PathFromUtf8(from).c_str(), PathFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return {ErrnoOf(GetLastError()), std::generic_category()};
#else
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
#endif
}

// The file a path finally names: each symbolic link replaced by what it points to (relative
// to the link's folder), until a path that is not a link or does not exist.
std::error_code FollowLinks(const std::string& path, std::string& target) {
    fs::path current = PathFromUtf8(path);
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec))) {
            target = Utf8FromPath(current);
            return {};
        }
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return ec;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
    return !ec && same;
}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        fail(ENOENT);
        return;
    }
    if (const std::error_code ec = FollowLinks(path_, target_)) {
        error_ = ec.message();
        return;
    }
    std::error_code ec;
    const fs::file_status target = fs::status(PathFromUtf8(target_), ec);
    const bool exists = !ec && fs::exists(target);
    // Refused at once: a folder can never be replaced by the file.
    if (exists && fs::is_directory(target)) {
        fail(EISDIR);
        return;
    }
    if (exists && !fs::is_regular_file(target)) {
        mode_ = Mode::WriteThrough;
        errno = 0;
        file_ = OpenToWriteThrough(target_);
        if (file_ == nullptr) {
            fail(LastError());
            return;
        }
        std::setvbuf(file_, nullptr, _IONBF, 0);
        buffer_.resize(kBufferSize);
        return;
    }
    // A target that may not be written stays as it is, even though the folder would allow
    // replacing it by a rename.
    if (exists) {
        errno = 0;
        if (CheckWritable(target_) != 0) {
            fail(LastError());
            return;
        }
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        tempPath_ = target_ + suffix;
        errno = 0;
        file_ = OpenNewFile(tempPath_);
        if (file_ != nullptr) break;
        if (errno != EEXIST) break;
    }
    if (file_ == nullptr) {
        const int reason = LastError();
        tempPath_.clear();
        fail(reason);
        return;
    }
    // Our own buffer does the gathering; the stream passes each full buffer straight on.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_.resize(kBufferSize);
    // A replaced file keeps its permissions, as an in-place overwrite would.
    if (exists) {
        fs::permissions(PathFromUtf8(tempPath_), target.permissions(), fs::perm_options::replace,
                        ec);
    }
}

AtomicFileWriter::AtomicFileWriter(std::FILE* stream, std::string name)
    : path_(std::move(name)), mode_(Mode::Stream), file_(stream) {
    if (file_ == nullptr) {
        fail(EBADF);
        return;
    }
    UseBinaryMode(file_);
    buffer_.resize(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_) discard();
}

void AtomicFileWriter::fail(int errorNumber) {
    if (error_.empty()) error_ = ReasonText(errorNumber);
}

void AtomicFileWriter::discard() {
    if (file_ != nullptr && mode_ != Mode::Stream) std::fclose(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) {
        std::error_code ec;
        fs::remove(PathFromUtf8(tempPath_), ec);
        tempPath_.clear();
    }
}

bool AtomicFileWriter::writeOut(const char* data, std::size_t size) {
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) {
        fail(LastError());
        return false;
    }
    return true;
}

bool AtomicFileWriter::flushBuffer() {
    const std::size_t wanted = std::exchange(buffered_, 0);
    return wanted == 0 || writeOut(buffer_.data(), wanted);
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (failed() || committed_ || file_ == nullptr) return false;
    while (!bytes.empty()) {
        // A whole file given at once goes out without the copy.
        if (buffered_ == 0 && bytes.size() >= buffer_.size()) {
            return writeOut(bytes.data(), bytes.size());
        }
        const std::size_t n = std::min(bytes.size(), buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes.data(), n);
        buffered_ += n;
        bytes.remove_prefix(n);
        if (buffered_ == buffer_.size() && !flushBuffer()) return false;
    }
    return true;
}

WriteOutcome AtomicFileWriter::commit() {
    if (committed_) return {false, ReasonText(EINVAL)};
    if (!failed() && file_ != nullptr) {
        if (flushBuffer()) {
            errno = 0;
            if (std::fflush(file_) != 0) {
                fail(LastError());
            } else if (mode_ == Mode::Replace && SyncToDisk(file_) != 0) {
                // Devices and pipes have nothing to sync; a replaced file must be on the disk
                // before it takes the earlier file's place.
                fail(LastError());
            }
        }
        if (mode_ != Mode::Stream) {
            errno = 0;
            const int closed = std::fclose(file_);
            if (closed != 0) fail(LastError());
        }
        file_ = nullptr;
    }
    if (!failed() && mode_ == Mode::Replace) {
        if (const std::error_code ec = ReplaceFile(tempPath_, target_)) error_ = ec.message();
    }
    if (failed()) {
        discard();
        return {false, error_};
    }
    tempPath_.clear();
    committed_ = true;
    return {true, {}};
}

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFileWriter file(path);
    file.write(bytes);
    return file.commit();
}

}  // namespace plovantis
