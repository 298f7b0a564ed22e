/*
 * Holds the table of link kinds, the parsing and naming of hosts, ports and serial devices, the
 * day arithmetic of daily rotation, and LinkRunner, which drives one link. LinkRunner asks LinkIo
 * to open, send and time, and the adapter reports back through opened, received, failed and
 * timerExpired. running_ turns reports that arrive after stop into no-ops, and open_ decides
 * whether the protocol must drop a frame in progress. Every failure goes through retry, which
 * closes the link, reports it and arms the retry timer that calls open again.
 */
#include "input/links/Link.h"

#include <array>
#include <cstdlib>

namespace plovantis {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Columns: kind, label, option, transport, default port, silence time-out, keepalive, protocol
// factory. Only the serial row takes neither the time-out nor keepalive.
const std::array<LinkKindInfo, 3> kKinds = {{
    {LinkKind::KissTcp, "KISS TCP", "--kiss-tcp", LinkTransport::Tcp, 8001, true, true,
     MakeKissProtocol},
    {LinkKind::KissSerial, "KISS serial", "--kiss-serial", LinkTransport::Serial, 0, false, false,
     MakeKissProtocol},
    {LinkKind::AgwTcp, "AGW TCP", "--agw", LinkTransport::Tcp, 8000, true, true, MakeAgwProtocol},
}};

// How the status texts name what a transport does: "connecting to 127.0.0.1:8001",
// "opening /dev/ttyUSB0".
struct TransportWords {
    std::string_view opening;     // before the peer's name
    std::string_view opened;      // before the peer's name
    bool namesSpeed;              // " at 9600 baud" after it
    std::string_view cannotOpen;  // before the peer's name
    std::string_view lost;        // before the peer's name; the peer's name alone when empty
};

TransportWords WordsOf(LinkTransport transport) {
    switch (transport) {
        case LinkTransport::Serial:
            return {"opening ", "opened ", true, "cannot open ", ""};
        case LinkTransport::Tcp:
            break;
    }
    return {"connecting to ", "connected to ", false, "cannot connect to ", "connection to "};
}

std::string RetryText() {
    return ", retrying every " + std::to_string(kLinkRetrySeconds) + " seconds";
}

// A decimal number of 1 to limit, digits only.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t limit) {
    // At most ten digits keep the 64-bit accumulator from overflowing before the range check; "0"
    // and "00" give nullopt.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number < 1 || number > limit) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

}  // namespace

std::span<const LinkKindInfo> LinkKinds() {
    return kKinds;
}

const LinkKindInfo& LinkKindOf(LinkKind kind) {
    for (const LinkKindInfo& info : kKinds) {
        if (info.kind == kind) return info;
    }
    // A kind missing from the table falls back to the first row, KISS TCP.
    return kKinds[0];
}

std::string HostPortText(std::string_view host, std::uint16_t port) {
    // Any ':' marks an IPv6 address, which gets brackets: "::1" and 8001 give "[::1]:8001".
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

std::string LinkPeerName(const LinkSettings& settings) {
    if (NamedByDevice(LinkKindOf(settings.kind).transport)) return settings.device;
    return HostPortText(settings.host, settings.port);
}

std::string LinkSourceName(const LinkSettings& settings) {
    // Dropping the option's leading "--" gives "kiss-tcp", "kiss-serial" or "agw".
    return std::string(LinkKindOf(settings.kind).option.substr(2)) + " " + LinkPeerName(settings);
}

bool IsUsableHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    const bool v6 = host.find(':') != std::string_view::npos;
    const std::size_t zone = host.find('%');
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto c = static_cast<unsigned char>(host[i]);
        if (c <= 0x20 || c == 0x7F || c == '[' || c == ']' || c == '/' || c == '\\') return false;
        // An IPv6 address: hex digits, ":" and "." (an IPv4 tail) up to its zone.
        if (v6 && i < zone && !(std::isxdigit(c) || c == ':' || c == '.')) return false;
    }
    // An IPv6 host needs at least two characters before a '%' and a zone after it; with no '%',
    // zone is npos and passes both tests.
    return !v6 || (zone > 1 && zone != host.size() - 1);
}

std::optional<HostPort> ParseHostPort(std::string_view text) {
    HostPort peer;
    std::string_view port;
    if (text.starts_with('[')) {
        // "[::1]:8001" gives close 4, host "::1" and port "8001"; a ']' not followed by ':' gives
        // nullopt.
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) return std::nullopt;
        peer.host = std::string(text.substr(1, close - 1));
        if (peer.host.find(':') == std::string::npos) return std::nullopt;  // [ ] for IPv6 only
        port = text.substr(close + 2);
    } else {
        // The last ':' splits host from port; a ':' still left in the host means an unbracketed
        // IPv6 address, which is refused.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        peer.host = std::string(text.substr(0, colon));
        if (peer.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs [ ]
        port = text.substr(colon + 1);
    }
    // ParseNumber's range of 1 to 65535 rejects port 0.
    if (!IsUsableHost(peer.host) || port.size() > 5) return std::nullopt;
    const std::optional<std::uint32_t> number = ParseNumber(port, 65535);
    if (!number) return std::nullopt;
    peer.port = static_cast<std::uint16_t>(*number);
    return peer;
}

std::optional<SerialDevice> ParseSerialDevice(std::string_view text) {
    SerialDevice serial;
    const std::size_t colon = text.rfind(':');
    std::string_view device = text;
    if (colon != std::string_view::npos) {
        const std::string_view tail = text.substr(colon + 1);
        // "/dev/ttyUSB0:9600" gives speed 9600, "name:abc" stays whole as the device, and "COM3:0"
        // gives nullopt; without a ':' the speed stays 9600.
        const bool digits =
            !tail.empty() && tail.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) {
            const std::optional<std::uint32_t> speed = ParseNumber(tail, 10'000'000);
            if (!speed) return std::nullopt;
            serial.speed = *speed;
            device = text.substr(0, colon);
        }
    }
    if (device.empty()) return std::nullopt;
    serial.device = std::string(device);
    return serial;
}

KeepaliveTimes LinkKeepaliveTimes() {
    KeepaliveTimes times;
    const char* forTests = std::getenv("PLOVANTIS_TEST_KEEPALIVE");
    if (forTests == nullptr) return times;
    int values[3] = {0, 0, 0};
    std::string_view text = forTests;
    // Three comma-separated values of 1 to 3600 are read in order. A bad or missing one returns
    // the defaults whole, and anything after the third is ignored: "5,1,3,9" gives 5, 1, 3.
    for (int& value : values) {
        const std::size_t comma = text.find(',');
        const std::optional<std::uint32_t> n = ParseNumber(text.substr(0, comma), 3600);
        if (!n) return times;
        value = static_cast<int>(*n);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return {values[0], values[1], values[2]};
}

std::int64_t UtcDay(std::int64_t utcSeconds) {
    // Floors instead of truncating: -1 gives day -1, not 0; 86400 gives 1.
    return utcSeconds / kSecondsPerDay - (utcSeconds % kSecondsPerDay < 0 ? 1 : 0);
}

std::string DailyPath(const std::string& path, std::int64_t utcSeconds) {
    const std::string date = UtcTimeText(utcSeconds).substr(0, 10);
    const std::size_t nameStart = path.find_last_of("/\\") + 1;  // npos + 1 == 0
    const std::size_t dot = path.rfind('.');
    // A dot in a directory, or a name whose only dot comes first, counts as no extension:
    // "logs.d/pass" becomes "logs.d/pass-" followed by the date.
    if (dot == std::string::npos || dot <= nameStart) return path + "-" + date;
    return path.substr(0, dot) + "-" + date + path.substr(dot);
}

// kind_ refers into the static table; kind_, protocol_ and peer_ are built from settings_, which
// works because settings_ is declared before them.
LinkRunner::LinkRunner(LinkSettings settings, LiveCapture& capture, LinkIo& io,
                       LinkListener& listener, UtcClock clock)
    : settings_(std::move(settings)),
      kind_(LinkKindOf(settings_.kind)),
      capture_(capture),
      io_(io),
      listener_(listener),
      clock_(std::move(clock)),
      protocol_(kind_.makeProtocol()),
      peer_(LinkPeerName(settings_)) {}

void LinkRunner::start() {
    running_ = true;
    // The first rotation compares against this starting day.
    day_ = UtcDay(clock_());
    if (settings_.rotateDaily) armMidnight();
    open();
}

void LinkRunner::stop() {
    if (!running_) return;
    running_ = false;
    // All three timers stop and the link closes before the protocol drops its partial frame.
    for (const LinkTimer timer : {LinkTimer::Retry, LinkTimer::Idle, LinkTimer::Midnight})
        io_.stopTimer(timer);
    io_.close();
    if (open_) protocol_->lost(capture_);
    open_ = false;
}

void LinkRunner::open() {
    say(LinkStatus::State::Opening, std::string(WordsOf(kind_.transport).opening) + peer_);
    switch (kind_.transport) {
        case LinkTransport::Serial:
            io_.openSerial(settings_.device, settings_.speed);
            return;
        case LinkTransport::Tcp:
            io_.openTcp(settings_.host, settings_.port);
            return;
    }
}

void LinkRunner::opened(std::optional<std::intptr_t> socketHandle) {
    if (!running_) return;
    open_ = true;
    const TransportWords words = WordsOf(kind_.transport);
    say(LinkStatus::State::Open,
        std::string(words.opened) + peer_ +
            (words.namesSpeed ? " at " + std::to_string(settings_.speed) + " baud" : ""));
    // Keepalive is set only for kinds flagged for it, and only when the adapter passes a socket
    // handle.
    if (kind_.keepalive && socketHandle) {
        const std::string failed = EnableTcpKeepalive(*socketHandle, LinkKeepaliveTimes());
        // Not fatal: the silence time-out still notices a dead peer.
        if (!failed.empty())
            say(LinkStatus::State::Open, "cannot set TCP keepalive on " + peer_ + ": " + failed);
    }
    // Idle timing starts at open, so a peer that never sends is also closed after the time-out.
    // The greeting goes out last: for AGW, the 'k' request.
    restartIdle();
    const std::vector<std::uint8_t> greeting = protocol_->greeting();
    if (!greeting.empty()) io_.send(greeting);
}

void LinkRunner::restartIdle() {
    // A serial kind, or a time-out of 0, never arms the timer; each received chunk restarts it.
    if (kind_.idleTimeout && settings_.idleTimeoutSeconds > 0)
        io_.startTimer(LinkTimer::Idle, settings_.idleTimeoutSeconds * 1000);
}

bool LinkRunner::received(std::span<const std::uint8_t> bytes) {
    // Bytes that arrive after stop or before open are dropped but do not count as a failure.
    if (!running_ || !open_) return true;
    // Rotation comes first, so these bytes land in the new day's capture.
    if (!rotateIfNewDay()) return false;
    restartIdle();
    return protocol_->received(bytes, capture_);
}

void LinkRunner::failed(LinkFailure failure, const std::string& reason) {
    if (!running_) return;
    const TransportWords words = WordsOf(kind_.transport);
    const std::string lost = std::string(words.lost) + peer_ + " lost";
    std::string what;
    switch (failure) {
        case LinkFailure::Refused:
            what = "connection to " + peer_ + " refused";
            break;
        case LinkFailure::CannotOpen:
            what = std::string(words.cannotOpen) + peer_ + ": " + reason;
            break;
        case LinkFailure::Closed:
            what = lost;
            break;
        case LinkFailure::Lost:
            what = lost + (reason.empty() ? "" : ": " + reason);
            break;
    }
    retry(what);
}

void LinkRunner::retry(const std::string& what) {
    if (open_) protocol_->lost(capture_);
    open_ = false;
    io_.stopTimer(LinkTimer::Idle);
    io_.close();
    say(LinkStatus::State::Waiting, what + RetryText());
    // With kLinkRetrySeconds at 2 this is 2000 ms; when it expires, timerExpired calls open again.
    io_.startTimer(LinkTimer::Retry, kLinkRetrySeconds * 1000);
}

bool LinkRunner::timerExpired(LinkTimer timer) {
    if (!running_) return true;
    switch (timer) {
        case LinkTimer::Retry:
            open();
            return true;
        case LinkTimer::Idle:
            // An idle timer that fires while the link waits to reopen changes nothing.
            if (open_) {
                retry("nothing received from " + peer_ + " for " +
                      std::to_string(settings_.idleTimeoutSeconds) + " seconds, closed");
            }
            return true;
        case LinkTimer::Midnight:
            armMidnight();
            return rotateIfNewDay();
    }
    return true;
}

bool LinkRunner::rotateIfNewDay() {
    if (!settings_.rotateDaily) return true;
    const std::int64_t now = clock_();
    if (UtcDay(now) == day_) return true;
    day_ = UtcDay(now);
    // The frame in progress belongs to the old day's capture, which is closed: it goes.
    if (open_) protocol_->lost(capture_);
    return listener_.newDay(now);
}

void LinkRunner::armMidnight() {
    const std::int64_t now = clock_();
    // At now 90000 s the day is 1, so the next midnight is 172800 and the timer runs for
    // 82,800,000 ms.
    const std::int64_t next = (UtcDay(now) + 1) * kSecondsPerDay;
    io_.startTimer(LinkTimer::Midnight, (next - now) * 1000);
}

void LinkRunner::say(LinkStatus::State state, const std::string& text) {
    // Opening texts are reported but never stored, so each refusal that repeats every two seconds,
    // Opening then Waiting, finds its Waiting text equal to the last one stored and is marked
    // repeated.
    LinkStatus status{state, text, text == lastSaid_};
    if (state != LinkStatus::State::Opening) lastSaid_ = text;
    listener_.linkStatus(status);
}

}  // namespace plovantis
