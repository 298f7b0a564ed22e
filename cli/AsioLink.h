#pragma once
// The command line's adapter of the link layer: standalone Asio's TCP socket, serial port and
// timers, driving a LinkRunner. Everything a link decides (retry, time-out, messages) is the
// runner's; this only opens, reads, writes and times as it is told.

#include <array>
#include <asio.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "input/links/Link.h"

namespace plovantis::cli {

class AsioLink final : public LinkIo {
  public:
    explicit AsioLink(asio::io_context& io);
    // The runner it reports to; set before the runner starts.
    void attach(LinkRunner& runner) { runner_ = &runner; }
    // Called when the runner refuses what was received (the capture could not be written).
    std::function<void()> onFatal;

    void openTcp(const std::string& host, std::uint16_t port) override;
    void openSerial(const std::string& device, std::uint32_t speed) override;
    void send(std::span<const std::uint8_t> bytes) override;
    void close() override;
    void startTimer(LinkTimer timer, std::int64_t milliseconds) override;
    void stopTimer(LinkTimer timer) override;

  private:
    template <typename Stream>
    void read(Stream& stream, unsigned generation);
    void fatalUnless(bool ok);
    asio::steady_timer& timerOf(LinkTimer timer);

    asio::io_context& io_;
    LinkRunner* runner_ = nullptr;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    asio::serial_port serial_;
    asio::steady_timer retry_;
    asio::steady_timer idle_;
    asio::steady_timer midnight_;
    std::array<std::uint8_t, kLinkReadSize> buffer_{};
    unsigned generation_ = 0;  // callbacks of a closed link see an older one and do nothing
};

}  // namespace plovantis::cli
