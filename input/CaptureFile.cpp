/*
 * Reads a capture file in fixed-size blocks and hands each block to a callback, after checking
 * that the path is a regular file. Any failure is reported as a reason text in the ReadOutcome.
 */
#include "input/CaptureFile.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

ReadOutcome ReadFileInBlocks(const std::string& path,
                             const std::function<void(std::span<const std::uint8_t>)>& onBlock,
                             const std::function<bool()>& stopRequested) {
    std::error_code ec;
    const PathKind kind = KindOfPath(path, ec);
    if (ec) return {false, ec.message()};
    if (kind == PathKind::Missing) return {false, ReasonText(ENOENT)};
    if (kind != PathKind::RegularFile) return {false, std::string(NotRegularFileText(kind))};
    // errno is cleared so that the reason given after a failed open is the open's own.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
    if (!file) return {false, ReasonText(errno)};

    // One buffer is reused for every block, so the span handed to onBlock is only valid until the
    // next read; onBlock must copy whatever it keeps.
    std::vector<std::uint8_t> block(kReadBlockSize);
    std::size_t got = 0;
    // stopRequested is asked before each fread, and a stop ends the loop with no error, so the
    // outcome stays ok. A fread that returns 0 ends the loop at end of file or on an error.
    while (!(stopRequested && stopRequested()) &&
           (got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        onBlock(std::span<const std::uint8_t>(block.data(), got));
    }
    // ferror separates a read error from a plain end of file.
    if (std::ferror(file.get()) != 0) return {false, ReasonText(errno)};
    return {};
}

}  // namespace plovantis
