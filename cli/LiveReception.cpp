#include "LiveReception.h"

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <system_error>

#include "StopSignals.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/LiveCapture.h"
#include "output/AtomicFile.h"
#include "output/Exports.h"
#include "platform/AppendFile.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis::cli {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kSignalCheckInterval = std::chrono::milliseconds(100);

void Say(std::string_view message) {
    std::cerr << "plovantis-decode: " << message << std::endl;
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

// The connection to the modem: connect, read, and on refusal or loss try again every 2 s.
class Receiver {
  public:
    // outputFailed: whether the CSV or standard output could not be written.
    Receiver(asio::io_context& io, const LiveOptions& options, LiveCapture& capture,
             std::function<bool()> outputFailed)
        : io_(io),
          options_(options),
          capture_(capture),
          outputFailed_(std::move(outputFailed)),
          resolver_(io),
          socket_(io),
          retry_(io),
          signalCheck_(io),
          name_(options.peer.host + ":" + options.peer.port) {}

    // Runs until a signal or a failed write; true when it ended by a signal.
    bool run() {
        checkForSignal();
        connect();
        io_.run();
        return !writeFailed_;
    }

  private:
    // The handlers only set a flag (the one thing safe in them); it is looked at ten times a
    // second, which is soon enough to end a reception.
    void checkForSignal() {
        if (StopSignalled()) return stop();
        signalCheck_.expires_after(kSignalCheckInterval);
        signalCheck_.async_wait([this](const std::error_code& ec) {
            if (!ec && !stopped_) checkForSignal();
        });
    }

    void connect() {
        resolver_.async_resolve(
            options_.peer.host, options_.peer.port,
            [this](const std::error_code& ec, const asio::ip::tcp::resolver::results_type& found) {
                if (stopped_) return;
                if (ec) return retryAfter("cannot connect to " + name_ + ": " + ec.message());
                asio::async_connect(socket_, found,
                                    [this](const std::error_code& error, const auto&) {
                                        if (stopped_) return;
                                        if (error) return retryAfter(ConnectFailure(error));
                                        report("connected to " + name_);
                                        read();
                                    });
            });
    }

    std::string ConnectFailure(const std::error_code& error) const {
        if (error == asio::error::connection_refused) return "connection to " + name_ + " refused";
        return "cannot connect to " + name_ + ": " + error.message();
    }

    void read() {
        socket_.async_read_some(
            asio::buffer(buffer_), [this](const std::error_code& ec, std::size_t got) {
                if (stopped_) return;
                if (got > 0 && !capture_.feed(std::span<const std::uint8_t>(buffer_.data(), got))) {
                    writeFailed_ = true;
                    Say("cannot write " + capture_.path() + ": " + capture_.error());
                    return stop();
                }
                if (outputFailed_()) {
                    writeFailed_ = true;
                    return stop();  // said when the files are closed
                }
                if (ec) {
                    capture_.connectionLost();
                    std::error_code ignored;
                    socket_.close(ignored);
                    return retryAfter("connection to " + name_ + " lost");
                }
                read();
            });
    }

    void retryAfter(const std::string& what) {
        report(what + ", retrying every 2 seconds");
        retry_.expires_after(kRetryInterval);
        retry_.async_wait([this](const std::error_code& ec) {
            if (!ec && !stopped_) connect();
        });
    }

    // Connection changes only: a refusal every 2 s is said once.
    void report(const std::string& line) {
        if (line == lastReport_) return;
        lastReport_ = line;
        Say(line);
    }

    void stop() {
        stopped_ = true;
        std::error_code ignored;
        resolver_.cancel();
        retry_.cancel();
        signalCheck_.cancel();
        socket_.close(ignored);
        io_.stop();
    }

    asio::io_context& io_;
    const LiveOptions& options_;
    LiveCapture& capture_;
    std::function<bool()> outputFailed_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer retry_;
    asio::steady_timer signalCheck_;
    std::string name_;
    std::array<std::uint8_t, kReadChunk> buffer_{};
    std::string lastReport_;
    bool stopped_ = false;
    bool writeFailed_ = false;
};

}  // namespace

std::optional<HostPort> ParseHostPort(std::string_view text) {
    HostPort peer;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        peer.host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        peer.host = std::string(text.substr(0, colon));
        if (peer.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs [ ]
        port = text.substr(colon + 1);
    }
    if (peer.host.empty() || port.empty() || port.size() > 5) return std::nullopt;
    unsigned number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number < 1 || number > 65535) return std::nullopt;
    peer.port = std::to_string(number);
    return peer;
}

int ReceiveKissTcp(const LiveOptions& options) {
    // Refused before the CSV is touched: a capture that is no file to append to.
    const PathKind kind = KindOfPath(options.capture);
    if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
        Say("cannot write " + options.capture + ": " + std::string(NotRegularFileText(kind)));
        return 1;
    }

    // Nothing of an earlier CSV is touched here: the new one is made beside it.
    LiveCsv csv;
    std::string line;
    AppendCsvHeader(line, ChannelCaptions());
    if (!csv.begin(options.csv) || !csv.write(line)) {
        Say("cannot write " + options.csv + ": " + csv.error());
        return 1;
    }

    Module1 m;
    StoppableBySignal listener;
    StartLoad(m);
    std::int64_t beacons = 0;
    bool live = false;  // beacons the capture held already are written to the CSV, not listed
    bool stdoutFailed = false;
    const BeaconStream stream = [&](const BeaconRecord& beacon) {
        ++beacons;
        line.clear();
        AppendCsvBeaconLine(line, beacon, options.decimalPoint);
        csv.write(line);
        if (live && !stdoutFailed) {
            std::cout << beacon.Time << " beacon " << beacons << ' ' << CallSignText(m)
                      << std::endl;
            stdoutFailed = !std::cout;  // a reader that went away (| head): said by the caller
        }
    };
    LiveCapture capture(m, listener, SystemUtcSeconds, &stream);
    capture.setNoticeSink([](const std::string& text) { Say(text); });
    if (options.tap != nullptr) {
        capture.setTap(options.tap, "kiss-tcp " + options.peer.host + ":" + options.peer.port);
    }
    const LiveOutcome opened = capture.open(options.capture);
    if (!opened.ok) {
        Say("cannot write " + options.capture + ": " + opened.reason);
        csv.abandon();
        return 1;
    }
    if (StopSignalled()) {
        // Stopped while the capture was read again: the capture is whole, the earlier CSV stays.
        capture.close();
        csv.abandon();
        Say("stopped while " + options.capture + " was read; " + options.csv +
            " was left as it was");
        return 0;
    }
    if (!csv.finishRebuild()) {
        Say("cannot write " + options.csv + ": " + csv.error());
        capture.close();
        return 1;
    }
    if (beacons > 0) {
        Say(options.capture + " holds " + std::to_string(beacons) +
            " beacons already; new frames are appended");
    }
    live = true;

    asio::io_context io;
    Receiver receiver(io, options, capture, [&] { return csv.failed() || stdoutFailed; });
    const bool byStop = receiver.run();

    const LiveOutcome closed = capture.close();
    const bool csvOk = csv.close();
    int result = 0;
    if (!closed.ok) {
        if (byStop) Say("cannot write " + options.capture + ": " + closed.reason);
        result = 1;
    } else {
        std::cout << options.capture << " has been written\n";
    }
    if (!csvOk) {
        Say("cannot write " + options.csv + ": " + csv.error());
        result = 1;
    } else {
        std::cout << options.csv << " has been written\n";
    }
    if (stdoutFailed) result = 1;
    return result;
}

}  // namespace plovantis::cli
