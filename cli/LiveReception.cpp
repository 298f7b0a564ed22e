#include "LiveReception.h"

#include <array>
#include <asio.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameDispatch.h"
#include "input/LiveCapture.h"
#include "output/Exports.h"
#include "platform/FileChecks.h"
#include "platform/SystemError.h"
#include "platform/Utf8Path.h"

namespace plovantis::cli {

namespace {

constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 64 * 1024;

void Say(std::string_view message) {
    std::cerr << "plovantis-decode: " << message << std::endl;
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

// The connection to the modem: connect, read, and on refusal or loss try again every 2 s.
class Receiver {
  public:
    Receiver(asio::io_context& io, const LiveOptions& options, LiveCapture& capture,
             const std::string& csvError)
        : io_(io),
          options_(options),
          capture_(capture),
          csvError_(csvError),
          resolver_(io),
          socket_(io),
          retry_(io),
          signals_(io, SIGINT, SIGTERM),
          name_(options.peer.host + ":" + options.peer.port) {}

    // Runs until a signal or a failed write; true when it ended by a signal.
    bool run() {
        signals_.async_wait([this](const std::error_code& ec, int) {
            if (!ec) stop();
        });
        connect();
        io_.run();
        return !writeFailed_;
    }

  private:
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
                if (!csvError_.empty()) {
                    writeFailed_ = true;
                    return stop();  // said when the CSV is closed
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
        signals_.cancel(ignored);
        socket_.close(ignored);
        io_.stop();
    }

    asio::io_context& io_;
    const LiveOptions& options_;
    LiveCapture& capture_;
    const std::string& csvError_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer retry_;
    asio::signal_set signals_;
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
    if (WouldBeSameFile(options.capture, options.csv)) {
        Say("the CSV file and the capture are the same file: " + options.csv);
        return 1;
    }
    // Refused before the CSV is touched: a capture that is no file to append to.
    const PathKind kind = KindOfPath(options.capture);
    if (kind != PathKind::Missing && kind != PathKind::RegularFile) {
        Say("cannot write " + options.capture + ": " + std::string(NotRegularFileText(kind)));
        return 1;
    }

    LiveCsvFile csv;
    if (!csv.open(options.csv)) {
        Say("cannot write " + options.csv + ": " + csv.error());
        return 1;
    }
    std::string line;
    AppendCsvHeader(line, ChannelCaptions());
    csv.write(line);

    Module1 m;
    NullListener listener;
    StartLoad(m);
    std::int64_t beacons = 0;
    bool live = false;  // beacons the capture held already are written to the CSV, not listed
    const BeaconStream stream = [&](const BeaconRecord& beacon) {
        ++beacons;
        line.clear();
        AppendCsvBeaconLine(line, beacon, options.decimalPoint);
        csv.write(line);
        if (live) {
            std::cout << beacon.Time << " beacon " << beacons << ' ' << CallSignText(m)
                      << std::endl;
        }
    };
    LiveCapture capture(m, listener, SystemUtcSeconds, &stream);
    const LiveOutcome opened = capture.open(options.capture);
    if (!opened.ok) {
        Say("cannot write " + options.capture + ": " + opened.reason);
        csv.close();
        return 1;
    }
    if (beacons > 0) {
        Say(options.capture + " holds " + std::to_string(beacons) +
            " beacons already; new frames are appended");
    }
    live = true;

    asio::io_context io;
    Receiver receiver(io, options, capture, csv.error());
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
    return result;
}

}  // namespace plovantis::cli
