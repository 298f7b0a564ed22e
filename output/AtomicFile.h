#pragma once
// Writing a file so that it is either wholly replaced or not touched at all.
// In:  the target's path and the bytes, in as many pieces as the caller likes.
// Out: the bytes in a temporary file beside the target, synced and renamed over it only when
//      every byte was written; on any failure the target stays as it was, the temporary file
//      is removed, and the system's reason is kept for the caller's message. A temporary file
//      left by a writer that was killed is removed by the next writer of the same target.
//      A symbolic link is followed: the file it points to is replaced and the link stays. A
//      target that is not a regular file (a device, a FIFO) is written through directly, since
//      a rename would put a regular file in its place.
// Used by both exports of the window and by plovantis-decode. The platform calls sit behind one
// small function each in platform/FileCalls.h.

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
// destroyed without a successful commit removes its temporary file. A folder as the target
// fails at once, before anything is written. Bytes are gathered in a buffer, so many small
// writes cost few system calls.
class AtomicFileWriter {
  public:
    // Writes of 256 KiB: measured here, 1 MiB writes of a 100 MB CSV spent ten times the system
    // time (0.3 s against 0.04 s) for the same bytes.
    static constexpr std::size_t kBufferSize = std::size_t{1} << 18;

    explicit AtomicFileWriter(std::string path);
    // Writes through to a stream that is already open (standard output), which the writer
    // neither syncs nor closes; name is for messages.
    AtomicFileWriter(std::FILE* stream, std::string name);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False once anything has failed; later writes do nothing.
    bool write(std::string_view bytes);
    bool failed() const { return !error_.empty(); }
    // Flush, sync, close and rename over the target. Call once.
    WriteOutcome commit();

    // The path as it was named (a link's own path, not the file it points to).
    const std::string& path() const { return path_; }

  private:
    enum class Mode { Replace, WriteThrough, Stream };

    void fail(int errorNumber);
    bool flushBuffer();
    bool writeOut(const char* data, std::size_t size);
    void discard();

    std::string path_;
    std::string target_;    // the file that is replaced: path_ with its links followed
    std::string tempPath_;  // Replace only
    Mode mode_ = Mode::Replace;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t buffered_ = 0;
    std::string error_;
    bool committed_ = false;
};

// "<target>.plovantis-<pid>-<8 hex digits>.tmp" is the temporary file's name: the process id
// tells, after a crash or a kill -9, whether its writer is gone. This is its suffix.
std::string TemporaryFileSuffix(long pid, unsigned random);

// Removes the temporary files of this name pattern beside the target whose writer is gone (no
// such process here, and no lock on the file); a file of any other name is never touched.
// Every writer does this for its target before it makes its own temporary file.
void RemoveStaleTemporaryFiles(const std::string& target);

WriteOutcome WriteFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace plovantis
