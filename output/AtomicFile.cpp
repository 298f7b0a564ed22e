#include "output/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plovantis {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

std::string ReasonText(int errorNumber) {
    return std::generic_category().message(errorNumber);
}

// errno after a failed call, or EIO where the library left it unset.
int LastError() {
    return errno != 0 ? errno : EIO;
}

// --- Platform calls: one function each, so each platform's form stands in one place. ---

// Creates the file only if no file of that name exists (ours or anyone's); nullptr with errno
// set otherwise.
std::FILE* OpenNewFile(const std::string& path) {
    return std::fopen(path.c_str(), "wbx");
}

// The file's bytes on the disk, not only in the system's cache. 0 on success.
int SyncToDisk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file));
#else
    return fsync(fileno(file));
#endif
}

// Whether the existing file may be written by this process. 0 when it may.
int CheckWritable(const std::string& path) {
#ifdef _WIN32
    return _access(path.c_str(), 2);
#else
    return access(path.c_str(), W_OK);
#endif
}

// Puts from in the place of to in one step: a reader sees the old file or the new one.
std::error_code ReplaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
    if (path_.empty()) {
        fail(ENOENT);
        return;
    }
    // A target that may not be written stays as it is, even though the folder would allow
    // replacing it by a rename.
    std::error_code ec;
    const auto target = std::filesystem::status(path_, ec);
    if (!ec && std::filesystem::exists(target) && !std::filesystem::is_directory(target)) {
        errno = 0;
        if (CheckWritable(path_) != 0) {
            fail(LastError());
            return;
        }
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
        tempPath_ = path_ + suffix;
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
    if (!ec && std::filesystem::is_regular_file(target)) {
        std::filesystem::permissions(tempPath_, target.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed_) discard();
}

void AtomicFileWriter::fail(int errorNumber) {
    if (error_.empty()) error_ = ReasonText(errorNumber);
}

void AtomicFileWriter::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!tempPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath_, ec);
        tempPath_.clear();
    }
}

bool AtomicFileWriter::flushBuffer() {
    const std::size_t wanted = std::exchange(buffered_, 0);
    if (wanted == 0) return true;
    errno = 0;
    if (std::fwrite(buffer_.data(), 1, wanted, file_) != wanted) {
        fail(LastError());
        return false;
    }
    return true;
}

bool AtomicFileWriter::write(std::string_view bytes) {
    if (failed() || committed_ || file_ == nullptr) return false;
    while (!bytes.empty()) {
        if (buffered_ == 0 && bytes.size() >= buffer_.size()) {
            // A whole file given at once goes out without the copy.
            errno = 0;
            if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
                fail(LastError());
                return false;
            }
            return true;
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
    if (!failed() && file_ != nullptr && flushBuffer()) {
        errno = 0;
        if (std::fflush(file_) != 0) {
            fail(LastError());
        } else if (SyncToDisk(file_) != 0) {
            fail(LastError());
        }
        errno = 0;
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0) fail(LastError());
    }
    if (!failed()) {
        if (const std::error_code ec = ReplaceFile(tempPath_, path_)) error_ = ec.message();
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
