#include "ImportProgress.h"

#include <algorithm>
#include <filesystem>

#include "input/CaptureFile.h"
#include "platform/FileCalls.h"
#include "platform/Utf8Path.h"

namespace plovantis::cli {

namespace {
constexpr auto kInterval = std::chrono::seconds(1);
}  // namespace

ImportProgress::ImportProgress(std::ostream& out, bool shown, const std::vector<std::string>& files)
    : out_(out), shown_(shown) {
    for (const std::string& file : files) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(file), error);
        sizes_.push_back(error ? 0 : static_cast<std::uint64_t>(size));
        total_ += sizes_.back();
    }
}

void ImportProgress::beginFile() {
    ++file_;
    blocks_ = 0;
    // The first line comes after a second of reading, not at once: a short import shows only
    // the lines of its ends.
    lastShown_ = std::chrono::steady_clock::now();
}

void ImportProgress::blockRead() {
    ++blocks_;
    if (!shown_ || std::chrono::steady_clock::now() - lastShown_ < kInterval) return;
    show();
}

void ImportProgress::endFile() {
    if (file_ == 0 || file_ > sizes_.size()) return;
    doneBefore_ += sizes_[file_ - 1];
    blocks_ = 0;
    if (shown_) show();
}

std::string ImportProgress::line() const {
    // The reader asks before each block, so the blocks before the latest question are read.
    std::uint64_t done = doneBefore_;
    if (blocks_ > 0 && file_ >= 1 && file_ <= sizes_.size()) {
        done += std::min<std::uint64_t>((blocks_ - 1) * kReadBlockSize, sizes_[file_ - 1]);
    }
    const std::uint64_t percent =
        total_ == 0 ? (file_ >= sizes_.size() && blocks_ == 0 ? 100 : 0) : done * 100 / total_;
    return "import: " + std::to_string(std::min(file_, sizes_.size())) + "/" +
           std::to_string(sizes_.size()) + " files, " + std::to_string(frames_) + " frames, " +
           std::to_string(percent) + " %";
}

void ImportProgress::show() {
    out_ << line() << '\n' << std::flush;
    lastShown_ = std::chrono::steady_clock::now();
}

bool StandardErrorIsTerminal() {
    return StreamIsTerminal(stderr);
}

}  // namespace plovantis::cli
