#pragma once
// How far an --import has come, for an operator watching a terminal: a year's captures take
// seconds, and nothing else is printed until each file is done.
// In:  the files' sizes (taken once, before the first file), each block of a file read (the
//      reader asks its listener between blocks), each frame archived, each file's end.
// Out: lines "import: F/N files, M frames, P %" on standard error, at most one a second while a
//      file is read, one after each file and so a last one at 100 %; none at all when standard
//      error is not a terminal (a script's log gets only the per-file lines).

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "decoding/CoreListener.h"
#include "input/FrameTap.h"

namespace plovantis::cli {

class ImportProgress {
  public:
    // files: in the order they are imported. shown: false prints nothing.
    ImportProgress(std::ostream& out, bool shown, const std::vector<std::string>& files);

    void beginFile();
    void blockRead();
    void frameHeard() { ++frames_; }
    void endFile();

    // "import: 2/3 files, 1200 frames, 66 %"
    std::string line() const;

  private:
    void show();
    std::ostream& out_;
    bool shown_;
    std::vector<std::uint64_t> sizes_;
    std::uint64_t total_ = 0;
    std::uint64_t doneBefore_ = 0;  // the bytes of the files before this one
    std::uint64_t blocks_ = 0;      // of this file
    std::size_t file_ = 0;          // 1-based while a file is read
    std::int64_t frames_ = 0;
    std::chrono::steady_clock::time_point lastShown_{};
};

// The listener an import reads with: it counts the blocks and never stops a read.
class ImportProgressListener final : public CoreListener {
  public:
    explicit ImportProgressListener(ImportProgress& progress) : progress_(progress) {}
    void appendHexLog(std::string_view) override {}
    void setCallSign(std::string_view) override {}
    void setBusy(bool) override {}
    void showMessage(const MessageBoxSpec&) override {}
    bool stopRequested() override {
        progress_.blockRead();
        return false;
    }

  private:
    ImportProgress& progress_;
};

// Passes every frame on to the archive's tap, counting it.
class CountingTap final : public FrameTap {
  public:
    CountingTap(FrameTap& next, ImportProgress& progress) : next_(next), progress_(progress) {}
    void beginSource(std::string_view source) override { next_.beginSource(source); }
    void heard(const HeardFrame& frame) override {
        progress_.frameHeard();
        next_.heard(frame);
    }
    void endSource(bool readWhole) override { next_.endSource(readWhole); }
    void rereading(bool on) override { next_.rereading(on); }

  private:
    FrameTap& next_;
    ImportProgress& progress_;
};

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace plovantis::cli
