#include "LiveReception.h"

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <system_error>

#include "AsioLink.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/LiveCapture.h"
#include "input/links/Link.h"
#include "output/Exports.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis::cli {

namespace {

// "2026-12-13T06:19:38Z ": a log of weeks can be read.
void Say(std::string_view message) {
    std::string stamp = UtcTimeText(SystemUtcSeconds());
    stamp[10] = 'T';
    std::cerr << stamp << "Z plovantis-decode: " << message << std::endl;
}

// The CSV as it grows: written straight into the named file and flushed after every line, so
// that `tail -f` shows the pass. It is not written through a temporary file: it exists while
// the reception runs, and it starts with every beacon the capture already holds.
class LiveCsvFile {
  public:
    ~LiveCsvFile() { close(); }
    bool open(const std::string& path) {
        errno = 0;
        file_ = OpenFile(path, "wb");
        if (file_ == nullptr) error_ = ReasonText(errno);
        return file_ != nullptr;
    }
    bool write(std::string_view bytes) {
        if (file_ == nullptr || !error_.empty()) return false;
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
            std::fflush(file_) != 0)
            error_ = ReasonText(errno);
        return error_.empty();
    }
    bool close() {
        if (file_ == nullptr) return error_.empty();
        errno = 0;
        if (std::fclose(file_) != 0 && error_.empty()) error_ = ReasonText(errno);
        file_ = nullptr;
        return error_.empty();
    }
    const std::string& error() const { return error_; }

  private:
    std::FILE* file_ = nullptr;
    std::string error_;
};

// One day's files (the only ones without rotation): the capture, read first when it exists, and
// the CSV that starts with its beacons.
class DayFiles {
  public:
    explicit DayFiles(const LiveOptions& options) : options_(options) {}
    LiveCapture& capture() { return *capture_; }
    // Called once a CSV line could not be written: the reception ends.
    std::function<void()> onCsvFailed;

    // False after saying why.
    bool open(std::int64_t now) {
        capturePath_ =
            options_.link.rotateDaily ? DailyPath(options_.capture, now) : options_.capture;
        csvPath_ = options_.link.rotateDaily ? DailyPath(options_.csv, now) : options_.csv;
        if (WouldBeSameFile(capturePath_, csvPath_)) {
            Say("the CSV file and the capture are the same file: " + csvPath_);
            return false;
        }
        // Refused before the CSV is touched: a capture that is no file to append to.
        const PathKind kind = KindOfPath(capturePath_);
        if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
            Say("cannot write " + capturePath_ + ": " + std::string(NotRegularFileText(kind)));
            return false;
        }
        if (!csv_.open(csvPath_)) {
            Say("cannot write " + csvPath_ + ": " + csv_.error());
            return false;
        }
        line_.clear();
        AppendCsvHeader(line_, ChannelCaptions());
        csv_.write(line_);

        m_ = Module1{};
        StartLoad(m_);
        beacons_ = 0;
        live_ = false;  // beacons the capture held already are written to the CSV, not listed
        if (!capture_)
            capture_ = std::make_unique<LiveCapture>(m_, listener_, SystemUtcSeconds, &stream_);
        const LiveOutcome opened = capture_->open(capturePath_);
        if (!opened.ok) {
            Say("cannot write " + capturePath_ + ": " + opened.reason);
            csv_.close();
            return false;
        }
        if (beacons_ > 0) {
            Say(capturePath_ + " holds " + std::to_string(beacons_) +
                " beacons already; new frames are appended");
        }
        live_ = true;
        open_ = true;
        return true;
    }

    // Both files closed; true when both are complete. quiet: a failed write was said already.
    bool close(bool quiet) {
        if (!open_) return true;  // a new day's files that could not be opened
        open_ = false;
        const LiveOutcome closed = capture_->close();
        const bool csvOk = csv_.close();
        if (!closed.ok) {
            if (!quiet) Say("cannot write " + capturePath_ + ": " + closed.reason);
        } else {
            std::cout << capturePath_ << " has been written\n";
        }
        if (!csvOk) {
            Say("cannot write " + csvPath_ + ": " + csv_.error());
        } else {
            std::cout << csvPath_ << " has been written\n";
        }
        std::cout.flush();
        return closed.ok && csvOk;
    }

  private:
    const LiveOptions& options_;
    Module1 m_;
    NullListener listener_;
    LiveCsvFile csv_;
    std::string capturePath_;
    std::string csvPath_;
    std::string line_;
    std::int64_t beacons_ = 0;
    bool live_ = false;
    bool open_ = false;
    const BeaconStream stream_ = [this](const BeaconRecord& beacon) {
        ++beacons_;
        line_.clear();
        AppendCsvBeaconLine(line_, beacon, options_.decimalPoint);
        if (!csv_.write(line_) && onCsvFailed) onCsvFailed();
        if (live_) {
            std::cout << beacon.Time << " beacon " << beacons_ << ' ' << CallSignText(m_)
                      << std::endl;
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
        if (!closed || !files_.open(now)) {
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

int ReceiveLive(const LiveOptions& options) {
    DayFiles files(options);
    if (!files.open(SystemUtcSeconds())) return 1;

    asio::io_context io;
    AsioLink link(io);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    bool failed = false;
    bool said = false;  // a failed capture write is said where it is noticed
    LinkRunner* running = nullptr;
    const auto stop = [&] {
        if (running) running->stop();
        std::error_code ignored;
        signals.cancel(ignored);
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
    signals.async_wait([&](const std::error_code& ec, int) {
        if (!ec) stop();
    });
    files.onCsvFailed = [&] {
        failed = true;
        stop();  // said when the CSV is closed
    };
    runner.start();
    io.run();
    running = nullptr;

    const bool complete = files.close(said);
    return complete && !failed ? 0 : 1;
}

}  // namespace plovantis::cli
