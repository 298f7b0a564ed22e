/*
 * Implements LinkIo over an Asio io_context: a TCP socket, a serial port and three timers, with
 * every outcome reported to the attached LinkRunner. Each open and each close increments
 * generation_. Every handler captures the generation it started under and returns at once when it
 * differs, so callbacks of a closed link never reach the runner. A read loops by re-arming itself
 * after each completion, so one read is outstanding per link.
 */
#include "AsioLink.h"

namespace plovantis::cli {

// Every Asio object is bound to the same io_context, whose run drives all handlers.
AsioLink::AsioLink(asio::io_context& io)
    : io_(io), resolver_(io), socket_(io), serial_(io), retry_(io), idle_(io), midnight_(io) {}

void AsioLink::openTcp(const std::string& host, std::uint16_t port) {
    const unsigned generation = ++generation_;
    resolver_.async_resolve(
        host, std::to_string(port),
        [this, generation](const std::error_code& ec,
                           const asio::ip::tcp::resolver::results_type& found) {
            if (generation != generation_) return;
            // A resolve failure is reported as CannotOpen; only a refused connection gets its own
            // kind.
            if (ec) return runner_->failed(LinkFailure::CannotOpen, ec.message());
            asio::async_connect(
                socket_, found, [this, generation](const std::error_code& error, const auto&) {
                    if (generation != generation_) return;
                    if (error == asio::error::connection_refused)
                        return runner_->failed(LinkFailure::Refused);
                    if (error) return runner_->failed(LinkFailure::CannotOpen, error.message());
                    // The runner may close the link inside opened, so the generation is checked
                    // again before the first read.
                    runner_->opened(static_cast<std::intptr_t>(socket_.native_handle()));
                    if (generation == generation_) read(socket_, generation);
                });
        });
}

void AsioLink::openSerial(const std::string& device, std::uint32_t speed) {
    const unsigned generation = ++generation_;
    std::error_code ec;
    // Opens synchronously; each set_option runs only while ec is still clear, so ec carries the
    // first failure.
    serial_.open(device, ec);
    if (!ec) {
        // 8N1 without flow control, as TNCs expect.
        serial_.set_option(asio::serial_port::baud_rate(speed), ec);
        if (!ec) serial_.set_option(asio::serial_port::character_size(8), ec);
        if (!ec) serial_.set_option(asio::serial_port::parity(asio::serial_port::parity::none), ec);
        if (!ec)
            serial_.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one), ec);
        if (!ec)
            serial_.set_option(
                asio::serial_port::flow_control(asio::serial_port::flow_control::none), ec);
    }
    // Reported from the event loop, never from inside the runner's own call.
    asio::post(io_, [this, generation, ec] {
        if (generation != generation_) return;
        if (ec) return runner_->failed(LinkFailure::CannotOpen, ec.message());
        runner_->opened();
        if (generation == generation_) read(serial_, generation);
    });
}

// buffer_ is shared, so a second read on the same link must not be started. Bytes are handed over
// before ec is looked at, which means data that arrives with end-of-file still reaches the runner.
template <typename Stream>
void AsioLink::read(Stream& stream, unsigned generation) {
    stream.async_read_some(asio::buffer(buffer_), [this, &stream, generation](
                                                      const std::error_code& ec, std::size_t got) {
        if (generation != generation_) return;
        if (got > 0) {
            fatalUnless(runner_->received(std::span<const std::uint8_t>(buffer_.data(), got)));
            if (generation != generation_) return;  // closed by the runner meanwhile
        }
        if (ec == asio::error::eof) return runner_->failed(LinkFailure::Closed);
        if (ec) return runner_->failed(LinkFailure::Lost, ec.message());
        read(stream, generation);
    });
}

// The data lives in a shared_ptr captured by the completion handler, so the buffer stays valid
// until the write ends.
void AsioLink::send(std::span<const std::uint8_t> bytes) {
    if (!socket_.is_open()) return;  // requests go over TCP only, one short one per connection
    auto data = std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    // A failed write shows itself in the read as well.
    asio::async_write(socket_, asio::buffer(*data), [data](const std::error_code&, std::size_t) {});
}

// The generation is bumped first, so handlers completing with operation_aborted after the cancel
// and close return without a report. The timers are left running.
void AsioLink::close() {
    ++generation_;
    std::error_code ignored;
    resolver_.cancel();
    socket_.close(ignored);
    serial_.close(ignored);
}

// Midnight, and any value not listed, falls through to midnight_.
asio::steady_timer& AsioLink::timerOf(LinkTimer timer) {
    switch (timer) {
        case LinkTimer::Retry:
            return retry_;
        case LinkTimer::Idle:
            return idle_;
        case LinkTimer::Midnight:
            break;
    }
    return midnight_;
}

// Asio's expires_after cancels a wait already pending on this timer. That handler gets an error
// and, by the !ec test, does not report.
void AsioLink::startTimer(LinkTimer timer, std::int64_t milliseconds) {
    asio::steady_timer& t = timerOf(timer);
    t.expires_after(std::chrono::milliseconds(milliseconds));
    t.async_wait([this, timer](const std::error_code& ec) {
        if (!ec) fatalUnless(runner_->timerExpired(timer));
    });
}

void AsioLink::stopTimer(LinkTimer timer) {
    timerOf(timer).cancel();
}

// Without onFatal set, a refusal from the runner has no effect here.
void AsioLink::fatalUnless(bool ok) {
    if (!ok && onFatal) onFatal();
}

}  // namespace plovantis::cli
