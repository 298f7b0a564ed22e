#include "output/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "platform/FileCalls.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows before it gives up (Linux: 40).
constexpr int kMaxLinks = 40;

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

constexpr std::string_view kTemporaryTag = ".plovantis-";
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr std::size_t kRandomDigits = 8;

// The id of the process that made a temporary file of ours for the target of that name, from
// the file's name; nullopt for every other name.
std::optional<long> WriterOfTemporaryFile(std::string_view targetName, std::string_view name) {
    if (!name.starts_with(targetName)) return std::nullopt;
    name.remove_prefix(targetName.size());
    if (!name.starts_with(kTemporaryTag) || !name.ends_with(kTemporaryEnd)) return std::nullopt;
    name.remove_prefix(kTemporaryTag.size());
    name.remove_suffix(kTemporaryEnd.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10) return std::nullopt;
    const std::string_view digits = name.substr(0, dash);
    const std::string_view random = name.substr(dash + 1);
    if (random.size() != kRandomDigits) return std::nullopt;
    long pid = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    for (const char c : random) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return pid;
}

}  // namespace

std::string TemporaryFileSuffix(long pid, unsigned random) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".plovantis-%ld-%08x.tmp", pid, random);
    return suffix;
}

void RemoveStaleTemporaryFiles(const std::string& target) {
    const fs::path targetPath = PathFromUtf8(target);
    const std::string targetName = Utf8FromPath(targetPath.filename());
    if (targetName.empty()) return;
    fs::path folder = targetPath.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8FromPath(it->path().filename());
        const std::optional<long> writer = WriterOfTemporaryFile(targetName, name);
        if (!writer || !ProcessIsGone(*writer)) continue;
        const std::string path = Utf8FromPath(it->path());
        // A writer of another computer (a shared folder) holds its lock.
        if (!IsRegularFile(path) || FileIsLocked(path)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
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
    RemoveStaleTemporaryFiles(target_);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath_ = target_ + TemporaryFileSuffix(CurrentProcessId(), random());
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
    // Held until the file is closed: a later writer sees that this one is still at work.
    LockOpenFile(file_);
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
        if (const std::error_code ec = ReplaceByRename(tempPath_, target_)) error_ = ec.message();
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
