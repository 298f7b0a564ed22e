#include "input/KissReader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace plovantis {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Holds the busy pointer on for a scope, and puts it back however the scope ends.
class BusyPointer {
  public:
    explicit BusyPointer(CoreListener& listener) : listener_(listener) { listener_.setBusy(true); }
    ~BusyPointer() { listener_.setBusy(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

  private:
    CoreListener& listener_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string ReasonText(int errorNumber) {
    return std::generic_category().message(errorNumber != 0 ? errorNumber : EIO);
}

// Every frame goes to the dispatcher with at most the bytes anything reads.
KissFrameReader ReaderInto(FrameDispatcher& dispatcher) {
    return KissFrameReader(
        [&dispatcher](std::span<const std::uint8_t> kept, std::uint64_t length) {
            dispatcher.dispatch(kept, length);
        },
        kFrameBufferSize);
}

}  // namespace

std::string HexByte(std::uint8_t b) {
    std::string text;
    AppendHexText(text, &b, 1);
    text.pop_back();
    return text;
}

void ProcessKissBytes(Module1& m, std::span<const std::uint8_t> content, CoreListener& listener) {
    FrameDispatcher dispatcher(m, listener);
    KissFrameReader reader = ReaderInto(dispatcher);
    reader.feed(content);
    reader.finish();
}

ReadOutcome ReadKissFile(Module1& m, const std::string& path, CoreListener& listener,
                         const BeaconStream* stream) {
    BusyPointer busy(listener);
    // Only a regular file is a capture: a folder, a device or a FIFO could never end or would
    // block the window.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    if (ec) return {false, ec.value() == ENOENT ? ReasonText(ENOENT) : ec.message()};
    if (!std::filesystem::is_regular_file(status)) {
        return {false,
                std::filesystem::is_directory(status) ? "is a folder" : "not a regular file"};
    }
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return {false, ReasonText(errno)};

    FrameDispatcher dispatcher(m, listener, stream);
    KissFrameReader reader = ReaderInto(dispatcher);
    std::vector<std::uint8_t> block(kBlockSize);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        reader.feed(std::span<const std::uint8_t>(block.data(), got));
    }
    const bool failed = std::ferror(file.get()) != 0;
    const int error = errno;
    reader.finish();  // whatever follows the last FEND is never a frame
    if (failed) return {false, ReasonText(error)};
    return {};
}

}  // namespace plovantis
