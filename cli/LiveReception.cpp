#include "LiveReception.h"

#include <asio.hpp>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "AsioLink.h"
#include "StopSignals.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/LiveCapture.h"
#include "input/links/Link.h"
#include "output/AtomicFile.h"
#include "output/Exports.h"
#include "platform/AppendFile.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis::cli {

namespace {

constexpr auto kSignalCheckInterval = std::chrono::milliseconds(100);

void Say(std::string_view message) {
    SayDuringReception(message);
}

// The CSV of the reception: first rebuilt from the whole capture into a temporary file that
// replaces an earlier CSV only once it is complete (a failure or a stop on the way leaves the
// earlier one as it was); then appended to line by line, each line flushed at once so that
// `tail -f` shows the pass, and a line that can't be written whole is cut away again. A FIFO or
// a device is written through from the start (a FIFO only when a reader is there).
class LiveCsv {
  public:
    bool begin(const std::string& path) {
        path_ = path;
        if (KindOfPath(path) == PathKind::Other) {
            errno = 0;
            if (!direct_.open(path)) {
                error_ = errno == ENXIO ? "no process reads this FIFO" : direct_.error();
            }
            return error_.empty();
        }
        rebuild_.emplace(path);
        if (rebuild_->failed()) error_ = rebuild_->commit().error;
        return error_.empty();
    }
    bool write(std::string_view bytes) {
        if (!error_.empty()) return false;
        if (rebuild_) {
            if (!rebuild_->write(bytes)) error_ = rebuild_->commit().error;
        } else if (!direct_.append(bytes)) {
            error_ = direct_.error();
        }
        return error_.empty();
    }
    // The rebuilt CSV takes the earlier one's place; later lines are appended to it.
    bool finishRebuild() {
        if (!error_.empty() || !rebuild_) return error_.empty();
        const WriteOutcome committed = rebuild_->commit();
        rebuild_.reset();
        if (!committed.ok) {
            error_ = committed.error;
        } else if (!direct_.open(path_)) {
            error_ = direct_.error();
        }
        return error_.empty();
    }
    // An unfinished rebuild is dropped: an earlier CSV stays as it was.
    void abandon() {
        rebuild_.reset();
        direct_.close();
    }
    bool close() {
        if (rebuild_) abandon();
        if (!direct_.close() && error_.empty()) error_ = direct_.error();
        return error_.empty();
    }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    std::string path_;
    std::optional<AtomicFileWriter> rebuild_;
    AppendFile direct_;
    std::string error_;
};

// A listener that lets a signal stop the reading of an existing capture between its blocks.
class StoppableBySignal final : public CoreListener {
  public:
    void appendHexLog(std::string_view) override {}
    void setCallSign(std::string_view) override {}
    void setBusy(bool) override {}
    void showMessage(const MessageBoxSpec&) override {}
    bool stopRequested() override { return StopSignalled(); }
};

// One day's files (the only ones without rotation): the capture, read first when it exists, and
// the CSV rebuilt from it.
class DayFiles {
  public:
    enum class Opened { Yes, No, Stopped };
    explicit DayFiles(const LiveOptions& options) : options_(options) {}
    LiveCapture& capture() { return *capture_; }
    // The CSV or standard output could not be written: the reception ends.
    bool outputFailed() const { return (csv_ && csv_->failed()) || stdoutFailed_; }
    bool stdoutFailed() const { return stdoutFailed_; }

    Opened open(std::int64_t now) {
        capturePath_ =
            options_.link.rotateDaily ? DailyPath(options_.capture, now) : options_.capture;
        csvPath_ = options_.link.rotateDaily ? DailyPath(options_.csv, now) : options_.csv;
        // Refused before the CSV is touched: a capture that is no file to append to.
        const PathKind kind = KindOfPath(capturePath_);
        if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
            Say("cannot write " + capturePath_ + ": " + std::string(NotRegularFileText(kind)));
            return Opened::No;
        }
        // Nothing of an earlier CSV is touched here: the new one is made beside it.
        csv_ = std::make_unique<LiveCsv>();
        line_.clear();
        AppendCsvHeader(line_, ChannelCaptions());
        if (!csv_->begin(csvPath_) || !csv_->write(line_)) {
            Say("cannot write " + csvPath_ + ": " + csv_->error());
            return Opened::No;
        }
        m_ = Module1{};
        StartLoad(m_);
        beacons_ = 0;
        live_ = false;  // beacons the capture held already are written to the CSV, not listed
        if (!capture_) {
            capture_ = std::make_unique<LiveCapture>(m_, listener_, SystemUtcSeconds, &stream_);
            capture_->setNoticeSink([](const std::string& text) { Say(text); });
            // One capture for every day: each frame is archived right after it is recorded.
            if (options_.tap != nullptr) {
                capture_->setTap(options_.tap, LinkSourceName(options_.link));
            }
        }
        const LiveOutcome opened = capture_->open(capturePath_);
        if (!opened.ok) {
            Say("cannot write " + capturePath_ + ": " + opened.reason);
            csv_->abandon();
            return Opened::No;
        }
        if (StopSignalled()) {
            // Stopped while the capture was read again: the capture is whole, the earlier CSV
            // stays.
            capture_->close();
            csv_->abandon();
            Say("stopped while " + capturePath_ + " was read; " + csvPath_ + " was left as it was");
            return Opened::Stopped;
        }
        if (!csv_->finishRebuild()) {
            Say("cannot write " + csvPath_ + ": " + csv_->error());
            capture_->close();
            return Opened::No;
        }
        if (beacons_ > 0) {
            Say(capturePath_ + " holds " + std::to_string(beacons_) +
                " beacons already; new frames are appended");
        }
        live_ = true;
        open_ = true;
        return Opened::Yes;
    }

    // Both files closed; true when both are complete. quiet: a failed write was said already.
    bool close(bool quiet) {
        if (!open_) return true;  // a new day's files that could not be opened
        open_ = false;
        const LiveOutcome closed = capture_->close();
        const bool csvOk = csv_->close();
        if (!closed.ok) {
            if (!quiet) Say("cannot write " + capturePath_ + ": " + closed.reason);
        } else if (capture_->counts().recorded > 0) {
            std::cout << capturePath_ << " has been written\n";
        } else if (capture_->removeIfNothingReceived()) {
            std::cout << capturePath_ << ": nothing was received; the empty capture was removed\n";
        } else {
            std::cout << capturePath_ << ": nothing was received; the capture was left as it was\n";
        }
        if (!csvOk) {
            Say("cannot write " + csvPath_ + ": " + csv_->error());
        } else {
            std::cout << csvPath_ << " has been written\n";
        }
        return closed.ok && csvOk;
    }

  private:
    const LiveOptions& options_;
    Module1 m_;
    StoppableBySignal listener_;
    std::unique_ptr<LiveCsv> csv_;
    std::string capturePath_;
    std::string csvPath_;
    std::string line_;
    std::int64_t beacons_ = 0;
    bool live_ = false;
    bool open_ = false;
    bool stdoutFailed_ = false;
    const BeaconStream stream_ = [this](const BeaconRecord& beacon) {
        ++beacons_;
        line_.clear();
        AppendCsvBeaconLine(line_, beacon, options_.decimalPoint);
        csv_->write(line_);
        if (live_ && !stdoutFailed_) {
            std::cout << beacon.Time << " beacon " << beacons_ << ' ' << CallSignText(m_)
                      << std::endl;
            stdoutFailed_ = !std::cout;  // a reader that went away (| head): said by the caller
        }
    };
    std::unique_ptr<LiveCapture> capture_;
};

// The link's reports on stderr (a refusal every 2 s is said once) and the day's new files.
class Reception final : public LinkListener {
  public:
    Reception(DayFiles& files, std::function<void()> fail)
        : files_(files), fail_(std::move(fail)) {}
    void linkStatus(const LinkStatus& status) override {
        if (status.state != LinkStatus::State::Opening && !status.repeated) Say(status.text);
    }
    bool newDay(std::int64_t now) override {
        const bool closed = files_.close(false);
        if (!closed || files_.open(now) != DayFiles::Opened::Yes) {
            fail_();
            return false;
        }
        return true;
    }

  private:
    DayFiles& files_;
    std::function<void()> fail_;
};

}  // namespace

void SayDuringReception(std::string_view message) {
    static std::mutex mutex;  // the upload's thread says things too
    std::string line = UtcTimeText(SystemUtcSeconds());
    line[10] = 'T';
    line += "Z plovantis-decode: ";
    line += message;
    line += '\n';
    const std::lock_guard lock(mutex);
    std::cerr << line << std::flush;
}

int ReceiveLive(const LiveOptions& options) {
    DayFiles files(options);
    switch (files.open(SystemUtcSeconds())) {
        case DayFiles::Opened::Yes:
            break;
        case DayFiles::Opened::Stopped:
            return 0;
        case DayFiles::Opened::No:
            return 1;
    }

    asio::io_context io;
    AsioLink link(io);
    bool failed = false;
    bool said = false;  // a failed capture write is said where it is noticed
    LinkRunner* running = nullptr;
    asio::steady_timer signalCheck(io);
    const auto stop = [&] {
        if (running) running->stop();
        signalCheck.cancel();
        io.stop();
    };
    Reception reception(files, [&] {
        failed = true;
        said = true;
    });
    LinkRunner runner(options.link, files.capture(), link, reception);
    running = &runner;
    link.attach(runner);
    link.onFatal = [&] {
        if (!failed && !files.capture().error().empty()) {
            Say("cannot write " + files.capture().path() + ": " + files.capture().error());
            said = true;
        }
        failed = true;
        stop();
    };
    // The handlers only set a flag (the one thing safe in them); it is looked at ten times a
    // second, which is soon enough to end a reception. A CSV or standard output that can't be
    // written is noticed there too (said when the files are closed).
    std::function<void()> check = [&] {
        if (StopSignalled()) return stop();
        if (files.outputFailed()) {
            failed = true;
            return stop();
        }
        signalCheck.expires_after(kSignalCheckInterval);
        signalCheck.async_wait([&](const std::error_code& ec) {
            if (!ec) check();
        });
    };
    check();
    runner.start();
    io.run();
    running = nullptr;

    const bool complete = files.close(said);
    return complete && !failed && !files.stdoutFailed() ? 0 : 1;
}

}  // namespace plovantis::cli
