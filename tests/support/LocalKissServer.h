#pragma once
// A modem's KISS TCP port played by the test: listens on 127.0.0.1 only (tests never use another
// interface), accepts the receiver's connections and sends it chunks as they are given.

#include <asio.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/Frames.h"

namespace plovantis::test {

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
std::uint16_t FreeLoopbackPort();

class LocalKissServer {
  public:
    // Listens on the given port, or on a free one with 0.
    explicit LocalKissServer(std::uint16_t port = 0);
    // Listens on another address (one inside a network namespace the test made).
    LocalKissServer(const asio::ip::address& address, std::uint16_t port);
    std::uint16_t port() const { return port_; }

    // Waits for the receiver to connect; false when it has not within the time.
    bool accept(double seconds = 10);
    // Sends every chunk on its own (no delay, a short pause between chunks so they arrive apart).
    bool send(const std::vector<Bytes>& chunks);
    bool send(const Bytes& bytes) { return send(std::vector<Bytes>{bytes}); }
    // Reads what the receiver sent until count bytes came or the time is up.
    Bytes receive(std::size_t count, double seconds = 10);
    // Ends the current connection.
    void hangUp();
    // Stops listening: a new connection is refused.
    void stopListening();

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::optional<asio::ip::tcp::socket> peer_;
    std::uint16_t port_ = 0;
};

}  // namespace plovantis::test
