#pragma once
// A file that grows by whole records: the live capture and the live CSV.
// In:  a path, then records (a capture's time frame and data frame, a CSV line).
// Out: each record written and flushed at once, or, when it can't be written whole (disk full,
//      a file size limit), cut away again, so that the file always ends with a whole record;
//      the system's reason for the failure. Whether the path still names the file (not deleted,
//      moved away or replaced) can be asked before each record.
// A FIFO or a device is written as it is (it can't be cut back); a FIFO without a reader fails
// at once instead of waiting for one.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace plovantis {

class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens for appending, creating the file when missing; nothing is truncated.
    bool open(const std::string& utf8Path);
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // The record whole, or nothing of it (see above). False once anything failed.
    bool append(std::span<const std::uint8_t> record);
    bool append(std::string_view record) {
        return append({reinterpret_cast<const std::uint8_t*>(record.data()), record.size()});
    }
    // Whether the path still names this file; true for a file that is not open.
    bool atItsPath() const;
    // Cuts the file to its first size bytes.
    bool truncate(std::uint64_t size);
    std::uint64_t size() const { return size_; }

    // False when closing failed (or anything before).
    bool close();
    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

  private:
    void fail(int errorNumber);

    std::string path_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    bool regular_ = true;
    std::string error_;
};

}  // namespace plovantis
