#pragma once
// The one link layer: how a modem link is opened, read, retried, timed out and reported, for
// the window and plovantis-decode alike. Free of Qt and of any event loop.
// In:  the link's settings; from the front end's adapter (LinkIo), what its event loop saw: the
//      link opened, bytes received, the link failed, a timer expired.
// Out: the frames into LiveCapture (through the kind's LinkProtocol); to the adapter, what to
//      open, send and time; to the LinkListener, the status texts and the new day of a rotation.
//
// Adding a kind of link (KISS over UDP, say):
//  1. one file here, input/links/UdpLink.cpp, with its LinkProtocol (how its bytes become frames:
//     KISS links hand the bytes to LiveCapture, AGW unwraps its own framing first);
//  2. one row in LinkKinds() (Link.cpp): its label in the dialog, its option in plovantis-decode,
//     its transport, default port and flags (silence time-out, keepalive). The dialog's fields,
//     the command-line option and its rules, and the runner's behaviour all follow from the row;
//  3. a transport other than TCP or a serial port (UDP) is one more LinkTransport: its words in
//     WordsOf() and its open call in LinkRunner::open() (Link.cpp; the compiler points at both
//     switches), one open call in LinkIo, and its open and read in each front end's adapter
//     (cli/AsioLink.cpp, app/QtLink.cpp). It is named by host and port unless NamedByDevice().
// Nothing else: the reception (input/Reception.h), its capture, rotation and sinks take any kind.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/LiveCapture.h"
#include "platform/TcpKeepalive.h"

namespace plovantis {

enum class LinkKind { KissTcp, KissSerial, AgwTcp };
enum class LinkTransport { Tcp, Serial };

struct LinkSettings {
    LinkKind kind = LinkKind::KissTcp;
    std::string host = "127.0.0.1";  // TCP: a name or an address, IPv6 without brackets
    std::uint16_t port = 8001;
    std::string device;  // serial: "/dev/ttyUSB0", "COM3"
    std::uint32_t speed = 9600;
    std::int64_t idleTimeoutSeconds = 0;  // kinds that take it: silence that closes; 0 = off
    bool rotateDaily = false;             // a new capture at each UTC midnight
};

// How the bytes of a kind of link become frames of the capture.
class LinkProtocol {
  public:
    virtual ~LinkProtocol() = default;
    // Sent once the link is open (AGW's request for raw frames).
    virtual std::vector<std::uint8_t> greeting() const { return {}; }
    // False once the capture could not be written.
    virtual bool received(std::span<const std::uint8_t> bytes, LiveCapture& capture) = 0;
    // The link ended: a frame in progress goes.
    virtual void lost(LiveCapture& capture) = 0;
};

struct LinkKindInfo {
    LinkKind kind;
    std::string_view label;   // the dialog's choice: "KISS TCP"
    std::string_view option;  // plovantis-decode's option: "--kiss-tcp"
    LinkTransport transport;
    std::uint16_t defaultPort;  // TCP
    // Silence longer than the time-out closes the link and opens it again. Never on a serial
    // link: reopening a serial port toggles DTR, which resets many TNCs; it is reopened only
    // when its device fails.
    bool idleTimeout;
    bool keepalive;  // TCP keepalive notices a vanished peer
    std::unique_ptr<LinkProtocol> (*makeProtocol)();
};

// A serial port is named by its device and speed; every other transport by a host and a port.
inline bool NamedByDevice(LinkTransport transport) {
    return transport == LinkTransport::Serial;
}

// Every kind, in the dialog's order.
std::span<const LinkKindInfo> LinkKinds();
const LinkKindInfo& LinkKindOf(LinkKind kind);

std::unique_ptr<LinkProtocol> MakeKissProtocol();
std::unique_ptr<LinkProtocol> MakeAgwProtocol();

inline constexpr std::size_t kLinkReadSize = 64 * 1024;  // one read of any link
inline constexpr int kLinkRetrySeconds = 2;

// The peer as messages name it: "host:port", "[IPv6]:port", or the device.
std::string LinkPeerName(const LinkSettings& settings);
std::string HostPortText(std::string_view host, std::uint16_t port);
// The link as the archive names the source of what it received: "kiss-tcp 127.0.0.1:8001",
// "kiss-serial /dev/ttyUSB0", "agw 127.0.0.1:8000".
std::string LinkSourceName(const LinkSettings& settings);

// A host as a link takes it: a name or an IPv4 address, or an IPv6 address without brackets
// (a zone after "%" allowed). Brackets, blanks and control characters make it no host.
bool IsUsableHost(std::string_view host);

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
};
// "HOST:PORT" or "[IPv6]:PORT", a port of 1 to 65535; nullopt for anything else.
std::optional<HostPort> ParseHostPort(std::string_view text);

struct SerialDevice {
    std::string device;
    std::uint32_t speed = 9600;
};
// "DEVICE[:SPEED]": SPEED is what follows the last ":" when it is all digits (1 to 10000000),
// so that device names with ":" still work. nullopt for an empty device or a speed of 0.
std::optional<SerialDevice> ParseSerialDevice(std::string_view text);

// The keepalive times of every TCP link: 60 s, 10 s, 6 probes. Tests shorten them through the
// environment variable PLOVANTIS_TEST_KEEPALIVE ("IDLE,INTERVAL,PROBES").
KeepaliveTimes LinkKeepaliveTimes();

// The capture of the day of utcSeconds under daily rotation: "-YYYY-MM-DD" before the file
// name's extension ("pass.kss" -> "pass-2026-12-13.kss"), or at its end without one.
std::string DailyPath(const std::string& path, std::int64_t utcSeconds);
// The day number (days since 1970-01-01) of a UTC time.
std::int64_t UtcDay(std::int64_t utcSeconds);

enum class LinkTimer { Retry, Idle, Midnight };

enum class LinkFailure {
    Refused,     // TCP: nobody listens
    CannotOpen,  // name not found, unreachable, no such device, permission ...
    Closed,      // the peer ended the connection
    Lost,        // a read failed: keepalive noticed a vanished peer, a device unplugged
};

// What the front end's event loop does for the runner. Every open ends in exactly one of
// LinkRunner::opened() or failed(); after close() nothing more is reported of that link.
class LinkIo {
  public:
    virtual ~LinkIo() = default;
    virtual void openTcp(const std::string& host, std::uint16_t port) = 0;
    virtual void openSerial(const std::string& device, std::uint32_t speed) = 0;
    // Reads of up to kLinkReadSize bytes go to LinkRunner::received() once opened.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    virtual void close() = 0;
    virtual void startTimer(LinkTimer timer, std::int64_t milliseconds) = 0;
    virtual void stopTimer(LinkTimer timer) = 0;
};

struct LinkStatus {
    enum class State { Opening, Open, Waiting };
    State state = State::Opening;
    std::string text;       // "connected to 127.0.0.1:8001"
    bool repeated = false;  // the same as the last text said (a refusal every 2 s)
};

class LinkListener {
  public:
    virtual ~LinkListener() = default;
    virtual void linkStatus(const LinkStatus& status) = 0;
    // Daily rotation: the capture of the new day is to be opened (the runner's LiveCapture).
    // False when it could not be: the reception ends.
    virtual bool newDay(std::int64_t /*utcSeconds*/) { return true; }
};

class LinkRunner {
  public:
    LinkRunner(LinkSettings settings, LiveCapture& capture, LinkIo& io, LinkListener& listener,
               UtcClock clock = SystemUtcSeconds);
    void start();
    void stop();
    const LinkSettings& settings() const { return settings_; }
    const std::string& peerName() const { return peer_; }
    bool isOpen() const { return open_; }

    // From the adapter. socketHandle: the TCP socket's native handle, for its keepalive.
    void opened(std::optional<std::intptr_t> socketHandle = std::nullopt);
    // False when the capture could not be written (or a new day's could not be opened): the
    // front end ends the reception.
    bool received(std::span<const std::uint8_t> bytes);
    void failed(LinkFailure failure, const std::string& reason = {});
    // False as received().
    bool timerExpired(LinkTimer timer);

  private:
    void open();
    void retry(const std::string& what);
    void say(LinkStatus::State state, const std::string& text);
    bool rotateIfNewDay();
    void armMidnight();
    void restartIdle();

    LinkSettings settings_;
    const LinkKindInfo& kind_;
    LiveCapture& capture_;
    LinkIo& io_;
    LinkListener& listener_;
    UtcClock clock_;
    std::unique_ptr<LinkProtocol> protocol_;
    std::string peer_;
    std::string lastSaid_;
    std::int64_t day_ = 0;
    bool running_ = false;
    bool open_ = false;
};

}  // namespace plovantis
