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
#include "input/Reception.h"
#include "input/links/Link.h"
#include "output/AtomicFile.h"
#include "output/BeaconJson.h"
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

// The file of the reception: first rebuilt from the whole capture into a temporary file that
// replaces an earlier one only once it is complete (a failure or a stop on the way leaves the
// earlier one as it was); then appended to line by line, each line flushed at once so that
// `tail -f` shows the pass, and a line that can't be written whole is cut away again. A FIFO or
// a device is written through from the start (a FIFO only when a reader is there).
class LiveFile {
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
    // The rebuilt file takes the earlier one's place; later lines are appended to it.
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
    // An unfinished rebuild is dropped: an earlier file stays as it was.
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

// The reception's file: the CSV of each day, or its JSON Lines.
class FileSink final : public BeaconSink {
  public:
    explicit FileSink(const LiveOptions& options) : options_(options) {}
    const std::string& path() const { return path_; }

    bool beginDay(const ReceptionDay& day) override {
        path_ = options_.link.rotateDaily ? DailyPath(options_.csv, day.utcSeconds) : options_.csv;
        // Nothing of an earlier file is touched here: the new one is made beside it.
        file_ = std::make_unique<LiveFile>();
        line_.clear();
        if (!options_.json) AppendCsvHeader(line_, ChannelCaptions());
        if (!file_->begin(path_) || !file_->write(line_)) {
            Say("cannot write " + path_ + ": " + file_->error());
            file_->abandon();
            return false;
        }
        return true;
    }
    bool caughtUp() override {
        if (file_->finishRebuild()) return true;
        Say("cannot write " + path_ + ": " + file_->error());
        return false;
    }
    void beacon(const ReceivedBeacon& beacon) override {
        line_.clear();
        if (options_.json) {
            json_.append(line_, beacon.record);
        } else {
            AppendCsvBeaconLine(line_, beacon.record, options_.decimalPoint);
        }
        file_->write(line_);
    }
    bool endDay(DayEnd) override {
        if (!file_->close()) {
            Say("cannot write " + path_ + ": " + file_->error());
            return false;
        }
        std::cout << path_ << " has been written\n";
        return true;
    }
    void abandonDay() override {
        if (file_) file_->abandon();
    }
    bool failed() const override { return file_ && file_->failed(); }

  private:
    const LiveOptions& options_;
    std::unique_ptr<LiveFile> file_;
    std::string path_;
    std::string line_;
    BeaconJsonFormatter json_;
};

// One line per beacon as it arrives ("TIME beacon N CALLS"); a capture's earlier ones are in the
// file only.
class StandardOutputLines final : public BeaconSink {
  public:
    void beacon(const ReceivedBeacon& beacon) override {
        if (beacon.earlier || failed_) return;
        std::cout << beacon.record.Time << " beacon " << beacon.number << ' ' << beacon.callSign
                  << std::endl;
        failed_ = !std::cout;  // a reader that went away (| head): said by the caller
    }
    bool failed() const override { return failed_; }

  private:
    bool failed_ = false;
};

// The link's reports on stderr (a refusal every 2 s is said once), the capture's on stderr and
// stdout.
class Reports final : public ReceptionListener {
  public:
    void linkStatus(const LinkStatus& status) override {
        if (status.state != LinkStatus::State::Opening && !status.repeated) Say(status.text);
    }
    void notice(const std::string& text) override { Say(text); }
    void captureFailed(const std::string& path, const std::string& reason) override {
        Say("cannot write " + path + ": " + reason);
    }
    void captureWritten(const std::string& path, DayEnd) override {
        std::cout << path << " has been written\n";
    }
    void nothingReceived(const std::string& path, DayEnd, bool removed) override {
        std::cout << path
                  << (removed ? ": nothing was received; the empty capture was removed\n"
                              : ": nothing was received; the capture was left as it was\n");
    }
    void dayBegun(const ReceptionDay& day, std::int64_t earlierBeacons) override {
        if (earlierBeacons > 0) {
            Say(day.capture + " holds " + std::to_string(earlierBeacons) +
                " beacons already; new frames are appended");
        }
    }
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
    asio::io_context io;
    AsioLink link(io);
    Module1 state;
    StoppableBySignal core;
    Reports reports;
    Reception reception({options.link, options.capture, options.tap, false}, state, core, link,
                        reports);
    link.attach(reception.link());
    FileSink file(options);
    StandardOutputLines lines;
    reception.addSink(file);
    reception.addSink(lines);
    if (options.influx != nullptr) reception.addSink(*options.influx);
    switch (reception.start()) {
        case Reception::Started::Yes:
            break;
        case Reception::Started::Stopped:
            // The capture is whole, the earlier file stays.
            Say("stopped while " + reception.capturePath() + " was read; " + file.path() +
                " was left as it was");
            return 0;
        case Reception::Started::No:
            return 1;
    }

    bool failed = false;
    asio::steady_timer signalCheck(io);
    const auto stop = [&] {
        signalCheck.cancel();
        io.stop();
    };
    // The capture could not be written, or a new day's files could not be opened (said already).
    link.onFatal = [&] {
        failed = true;
        stop();
    };
    // The handlers only set a flag (the one thing safe in them); it is looked at ten times a
    // second, which is soon enough to end a reception. A file or standard output that can't be
    // written is noticed there too (said when the files are closed).
    std::function<void()> check = [&] {
        if (StopSignalled()) return stop();
        if (reception.sinkFailed()) {
            failed = true;
            return stop();
        }
        // Frames that wait for the archive are tried again between passes too.
        if (options.tap != nullptr) options.tap->tick();
        signalCheck.expires_after(kSignalCheckInterval);
        signalCheck.async_wait([&](const std::error_code& ec) {
            if (!ec) check();
        });
    };
    check();
    io.run();

    const bool complete = reception.stop();
    return complete && !failed && !lines.failed() ? 0 : 1;
}

}  // namespace plovantis::cli
