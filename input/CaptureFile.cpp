#include "input/CaptureFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "input/Utf8Path.h"

namespace plovantis {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string ReasonText(int errorNumber) {
    return std::generic_category().message(errorNumber != 0 ? errorNumber : EIO);
}

}  // namespace

ReadOutcome ReadFileInBlocks(const std::string& path,
                             const std::function<void(std::span<const std::uint8_t>)>& onBlock,
                             const std::function<bool()>& stopRequested) {
    std::error_code ec;
    const auto status = std::filesystem::status(PathFromUtf8(path), ec);
    if (ec) return {false, ec.value() == ENOENT ? ReasonText(ENOENT) : ec.message()};
    if (!std::filesystem::is_regular_file(status)) {
        return {false,
                std::filesystem::is_directory(status) ? "is a folder" : "not a regular file"};
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(OpenFile(path, "rb"));
    if (!file) return {false, ReasonText(errno)};

    std::vector<std::uint8_t> block(kReadBlockSize);
    std::size_t got = 0;
    while (!(stopRequested && stopRequested()) &&
           (got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        onBlock(std::span<const std::uint8_t>(block.data(), got));
    }
    if (std::ferror(file.get()) != 0) return {false, ReasonText(errno)};
    return {};
}

}  // namespace plovantis
