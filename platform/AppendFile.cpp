#include "platform/AppendFile.h"

#include <cerrno>

#include "platform/FileCalls.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"

namespace plovantis {

void AppendFile::fail(int errorNumber) {
    if (error_.empty()) error_ = ReasonText(errorNumber);
}

bool AppendFile::open(const std::string& utf8Path) {
    close();
    error_.clear();
    path_ = utf8Path;
    errno = 0;
    file_ = OpenToAppend(utf8Path);
    if (file_ == nullptr) {
        fail(LastError());
        return false;
    }
    // Each record goes to the system in one write, so that nothing of it waits in a buffer.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    UseBinaryMode(file_);
    regular_ = IsRegularFile(utf8Path);
    const std::int64_t size = regular_ ? SizeOfOpenFile(file_) : 0;
    size_ = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    return true;
}

bool AppendFile::append(std::span<const std::uint8_t> record) {
    if (file_ == nullptr || failed()) return false;
    errno = 0;
    if (std::fwrite(record.data(), 1, record.size(), file_) == record.size() &&
        std::fflush(file_) == 0) {
        size_ += record.size();
        return true;
    }
    const int reason = LastError();
    std::clearerr(file_);
    // A part of the record may be in the file: it goes again, the file ends as it did.
    if (regular_) TruncateOpenFile(file_, size_);
    fail(reason);
    return false;
}

bool AppendFile::atItsPath() const {
    return file_ == nullptr || PathNamesOpenFile(path_, file_);
}

bool AppendFile::truncate(std::uint64_t size) {
    if (file_ == nullptr) return false;
    errno = 0;
    if (TruncateOpenFile(file_, size) != 0) {
        fail(LastError());
        return false;
    }
    size_ = size;
    return true;
}

bool AppendFile::close() {
    if (file_ == nullptr) return !failed();
    errno = 0;
    if (std::fclose(file_) != 0) fail(LastError());
    file_ = nullptr;
    return !failed();
}

}  // namespace plovantis
