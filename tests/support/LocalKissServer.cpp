/*
 * Plays the modem's KISS TCP side on loopback for one receiver connection at a time. accept takes
 * a connection from a non-blocking acceptor and puts the socket back into blocking mode. send
 * writes chunks with blocking writes, and receive switches to non-blocking reads until it has
 * enough bytes or the time runs out. hangUp and stopListening tear down the connection and the
 * listener.
 */
#include "support/LocalKissServer.h"

#include <chrono>
#include <thread>

#include "support/ChildProcess.h"

namespace plovantis::test {

namespace {
const asio::ip::address kLoopback = asio::ip::address_v4::loopback();
}

// Binding port 0 lets the system choose a port. The probe closes on return, so another process can
// take the port before the caller binds it.
std::uint16_t FreeLoopbackPort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(kLoopback, 0));
    return probe.local_endpoint().port();
}

LocalKissServer::LocalKissServer(std::uint16_t port) : LocalKissServer(kLoopback, port) {}

LocalKissServer::LocalKissServer(const asio::ip::address& address, std::uint16_t port)
    : acceptor_(io_) {
    const asio::ip::tcp::endpoint at(address, port);
    acceptor_.open(at.protocol());
    // Lets a port that was just released be bound again, such as one returned by FreeLoopbackPort.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    // Non-blocking, so the accept below fails at once instead of hanging, and WaitUntil's time
    // limit can end the wait.
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
}

bool LocalKissServer::accept(double seconds) {
    // Drops any earlier peer, so a new connection always replaces the old one.
    hangUp();
    return WaitUntil(seconds, [this] {
        std::error_code ec;
        asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return false;
        // Blocking again, so asio::write in send returns only after the whole chunk is written.
        socket.non_blocking(false);
        socket.set_option(asio::ip::tcp::no_delay(true));
        peer_.emplace(std::move(socket));
        return true;
    });
}

bool LocalKissServer::send(const std::vector<Bytes>& chunks) {
    if (!peer_) return false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::error_code ec;
        asio::write(*peer_, asio::buffer(chunks[i]), ec);
        if (ec) return false;
        // The pause also follows the last chunk; a single chunk gets none.
        if (chunks.size() > 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

Bytes LocalKissServer::receive(std::size_t count, double seconds) {
    Bytes got;
    if (!peer_) return got;
    // Non-blocking reads return would_block when nothing is waiting. On any error n is 0, so
    // nothing is appended. Up to 256 bytes come per read, so the result can exceed count.
    peer_->non_blocking(true);
    WaitUntil(seconds, [&] {
        std::uint8_t buffer[256];
        std::error_code ec;
        const std::size_t n = peer_->read_some(asio::buffer(buffer, sizeof buffer), ec);
        got.insert(got.end(), buffer, buffer + n);
        // A real error such as end of stream ends the wait early; would_block keeps polling.
        return got.size() >= count || (ec && ec != asio::error::would_block);
    });
    peer_->non_blocking(false);
    return got;
}

void LocalKissServer::hangUp() {
    if (!peer_) return;
    std::error_code ignored;
    peer_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    peer_->close(ignored);
    peer_.reset();
}

void LocalKissServer::stopListening() {
    hangUp();
    std::error_code ignored;
    acceptor_.close(ignored);
}

}  // namespace plovantis::test
