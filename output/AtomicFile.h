#pragma once
// Writing a file so that it is either wholly replaced or not touched at all.
// In:  the target's path and the bytes, in as many pieces as the caller likes.
// Out: the bytes in a temporary file beside the target, synced and renamed over it only when
//      every byte was written; on any failure the target stays as it was, the temporary file
//      is removed, and the system's reason is kept for the caller's message.
// Used by both exports of the window and by plovantis-decode. The platform calls sit behind one
// small function each in AtomicFile.cpp (POSIX and Windows branches).

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace plovantis {

struct WriteOutcome {
    bool ok = false;
    std::string error;  // the system's reason when !ok, e.g. "Permission denied"
};

// Writes into a temporary file beside the target and renames it over the target only when
// every byte reached the disk. Until commit() succeeds, the target is untouched; a writer
// destroyed without a successful commit removes its temporary file. Bytes are gathered in a
// 1 MiB buffer, so many small writes cost few system calls.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::string path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False once anything has failed; later writes do nothing.
    bool write(std::string_view bytes);
    bool failed() const { return !error_.empty(); }
    // Flush, sync, close and rename over the target. Call once.
    WriteOutcome commit();

    const std::string& path() const { return path_; }

  private:
    void fail(int errorNumber);
    bool flushBuffer();
    void discard();

    std::string path_;
    std::string tempPath_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t buffered_ = 0;
    std::string error_;
    bool committed_ = false;
};

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace plovantis
