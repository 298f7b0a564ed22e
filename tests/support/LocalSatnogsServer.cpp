/*
 * Serves a small HTTP API on loopback that mimics a telemetry database: POST uploads on
 * /api/telemetry/ are validated and stored, and GET returns paged frames. One thread polls a
 * non-blocking acceptor and starts one thread per connection. Each connection thread reads a
 * single request, builds the reply through answer, writes it with Connection: close and then
 * closes. Test settings, the queued faults and every record of requests are shared under mutex_. A
 * queued fault is used up by exactly one request, in the order it was queued.
 */
#include "support/LocalSatnogsServer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

namespace plovantis::test {

namespace {

const asio::ip::address kLoopback = asio::ip::address_v4::loopback();

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes '+' as a space and "%XX" as a byte; a '%' not followed by two hex digits stays as it is.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            // For example, "%2F" becomes 2*16+15 = 47, which is '/'.
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

bool IsInteger(const std::string& text) {
    if (text.empty()) return false;
    std::int64_t value = 0;
    // Needs the whole text to parse as an int64, so "12a", "1.5" and values beyond int64 all fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "2026-12-12T10:21:33Z", "2026-12-12 10:21:33" ... as "2026-12-12T10:21:33" for comparing.
std::string Comparable(std::string_view time) {
    // Keeps only the first 19 characters, dropping any fraction and zone. A 19-character value
    // gets 'T' at index 10, so the space and 'T' forms compare equal as strings. Shorter text is
    // returned unchanged.
    std::string text(time.substr(0, 19));
    if (text.size() == 19) text[10] = 'T';
    return text;
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "é" is two bytes but counts
// as one.
std::size_t Characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// "49.73145N" as the database reads a position: a number and the hemisphere's letter.
bool DegreesWithin(const std::string& text, double limit, char positive, char negative) {
    if (text.size() < 2) return false;
    const char hemisphere = text.back();
    if (hemisphere != positive && hemisphere != negative) return false;
    const std::string number = text.substr(0, text.size() - 1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The number must fill everything before the letter and lie in 0..limit. "91N" fails for
    // latitude, and "-5S" fails because the sign makes the value negative.
    return error == std::errc() && end == number.data() + number.size() && value >= 0 &&
           value <= limit;
}

// "2026-12-12T10:21:33.000Z" and the forms without fraction or zone.
bool IsTimestamp(const std::string& text) {
    if (text.size() < 19) return false;
    // Only the digit positions of "YYYY-MM-DD?hh:mm:ss" are checked; anything after index 18 is
    // not looked at.
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':') {
        return false;
    }
    const int month = std::atoi(text.substr(5, 2).c_str());
    const int day = std::atoi(text.substr(8, 2).c_str());
    const int hour = std::atoi(text.substr(11, 2).c_str());
    // Day 31 is accepted in every month, and the year is not limited.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 &&
           std::atoi(text.substr(14, 2).c_str()) <= 59 &&
           std::atoi(text.substr(17, 2).c_str()) <= 59;
}

}  // namespace

std::map<std::string, std::string> DecodeForm(std::string_view body) {
    std::map<std::string, std::string> fields;
    std::size_t pos = 0;
    // Using <= makes the loop also handle the piece after the last '&'. Empty pieces such as
    // "a=1&&b=2" are skipped, a key without '=' gets an empty value, and a repeated key keeps its
    // last value.
    while (pos <= body.size()) {
        const std::size_t end = std::min(body.find('&', pos), body.size());
        const std::string_view pair = body.substr(pos, end - pos);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            fields[Unescape(pair.substr(0, eq))] =
                eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1));
        }
        pos = end + 1;
    }
    return fields;
}

LocalSatnogsServer::LocalSatnogsServer(std::uint16_t port) : acceptor_(io_) {
    const asio::ip::tcp::endpoint at(kLoopback, port);
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    // The accept thread starts only after the acceptor is listening and port_ is known.
    acceptor_thread_ = std::thread([this] { acceptLoop(); });
}

LocalSatnogsServer::~LocalSatnogsServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the mutex so a pause waiting on stopped_ cannot miss the change
        // before the notify.
        stopping_ = true;
    }
    stopped_.notify_all();
    // The accept thread is joined before connections_ is taken. After that no new connection
    // thread can be added behind the swap.
    acceptor_thread_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
}

std::string LocalSatnogsServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LocalSatnogsServer::goDown() {
    std::lock_guard lock(mutex_);
    down_ = true;
    std::error_code ignored;
    // Held under the same mutex as acceptLoop's accept, so the acceptor is never closed while an
    // accept is in progress. Connections already accepted keep running.
    acceptor_.close(ignored);
}

void LocalSatnogsServer::comeUp() {
    std::lock_guard lock(mutex_);
    if (!down_) return;
    const asio::ip::tcp::endpoint at(kLoopback, port_);
    // Rebinds the same port_ so the url stays valid; reuse_address helps rebind a port just
    // released.
    acceptor_.open(at.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen();
    acceptor_.non_blocking(true);
    down_ = false;
}

// Faults are added behind any still queued; each later request takes the front one.
void LocalSatnogsServer::failNext(std::vector<ServerFault> faults) {
    std::lock_guard lock(mutex_);
    faults_.insert(faults_.end(), faults.begin(), faults.end());
}
void LocalSatnogsServer::setRetryAfter(std::string value) {
    std::lock_guard lock(mutex_);
    retryAfter_ = std::move(value);
}
void LocalSatnogsServer::setSlowSeconds(double seconds) {
    std::lock_guard lock(mutex_);
    slowSeconds_ = seconds;
}
void LocalSatnogsServer::setToken(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}
void LocalSatnogsServer::setFrames(std::vector<ServedFrame> frames) {
    std::lock_guard lock(mutex_);
    frames_ = std::move(frames);
}
void LocalSatnogsServer::setPlainListPaging(bool plain) {
    std::lock_guard lock(mutex_);
    plainList_ = plain;
}
void LocalSatnogsServer::setPageSize(int size) {
    std::lock_guard lock(mutex_);
    pageSize_ = size;
}
std::vector<StoredUpload> LocalSatnogsServer::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}
std::vector<std::string> LocalSatnogsServer::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}
std::vector<std::string> LocalSatnogsServer::authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
}
void LocalSatnogsServer::setPageMaker(PageMaker maker) {
    std::lock_guard lock(mutex_);
    pageMaker_ = std::move(maker);
}

void LocalSatnogsServer::throttleAsTheDatabase(double minuteSeconds) {
    std::lock_guard lock(mutex_);
    throttleMinute_ = minuteSeconds;
}
void LocalSatnogsServer::setDailyLimited(std::vector<std::int64_t> noradIds) {
    std::lock_guard lock(mutex_);
    dailyLimited_ = std::move(noradIds);
}
void LocalSatnogsServer::setKnownSatellites(std::vector<std::int64_t> noradIds) {
    std::lock_guard lock(mutex_);
    known_ = std::move(noradIds);
}
void LocalSatnogsServer::setFramesFailingAfterStoring(std::vector<std::string> frameHexes) {
    std::lock_guard lock(mutex_);
    failingFrames_ = std::move(frameHexes);
}
void LocalSatnogsServer::setRedirect(int status, std::string location) {
    std::lock_guard lock(mutex_);
    redirectStatus_ = status;
    redirectLocation_ = std::move(location);
}
std::vector<int> LocalSatnogsServer::statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
}
std::vector<std::chrono::steady_clock::time_point> LocalSatnogsServer::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

int LocalSatnogsServer::requestCount() const {
    std::lock_guard lock(mutex_);
    // Every request that reached answer is counted, including redirected, faulted and closed ones.
    return static_cast<int>(targets_.size());
}

bool LocalSatnogsServer::pause(double seconds) {
    std::unique_lock lock(mutex_);
    // True when the whole time passed, false as soon as the server is stopping.
    return !stopped_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [this] { return stopping_.load(); });
}

void LocalSatnogsServer::acceptLoop() {
    while (!stopping_) {
        std::optional<asio::ip::tcp::socket> accepted;
        {
            std::lock_guard lock(mutex_);
            if (!down_) {
                std::error_code ec;
                asio::ip::tcp::socket socket(io_);
                // The accept runs under the mutex because goDown and comeUp close and reopen the
                // acceptor.
                acceptor_.accept(socket, ec);
                if (!ec) accepted.emplace(std::move(socket));
            }
        }
        if (!accepted) {
            // Nothing accepted, or the server is down: a short sleep keeps the poll from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        std::lock_guard lock(mutex_);
        connections_.emplace_back(
            [this, socket = std::move(*accepted)]() mutable { serve(std::move(socket)); });
    }
}

void LocalSatnogsServer::serve(asio::ip::tcp::socket socket) {
    std::error_code ec;
    socket.non_blocking(true, ec);
    std::string data;
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    for (;;) {
        // A client that sends too little within 10 seconds, or a stopping server, gets no answer.
        if (stopping_ || std::chrono::steady_clock::now() > deadline) return;
        const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (ec) return;
        data.append(buffer, n);
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd == std::string::npos) continue;
            const std::string head = Lower(data.substr(0, headerEnd));
            const auto at = head.find("\r\ncontent-length:");
            if (at != std::string::npos) {
                // 17 is the length of "\r\ncontent-length:". Requiring the line break in front
                // keeps the request line from matching. Without the header the body length is
                // taken as 0.
                contentLength = std::strtoul(head.c_str() + at + 17, nullptr, 10);
            }
        }
        // Reading stops once the head, the blank line and contentLength body bytes have all
        // arrived. Bytes beyond that are ignored.
        if (data.size() >= headerEnd + 4 + contentLength) break;
    }
    const std::string head = data.substr(0, headerEnd);
    const std::string body = data.substr(headerEnd + 4, contentLength);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    const std::string method = requestLine.substr(0, space1);
    const std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    std::map<std::string, std::string> headers;
    // Header lines start after the request line. Names are lowercased and leading spaces are
    // trimmed from values, and a repeated header keeps its last value.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        const std::size_t end = std::min(head.find("\r\n", pos), head.size());
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            headers[Lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }

    const Answer reply = answer(method, target, headers, body);
    {
        std::lock_guard lock(mutex_);
        // A closed connection is recorded as status 0, since no status line is sent.
        statuses_.push_back(reply.close ? 0 : reply.status);
    }
    // The delay waits through pause, so a stopping server drops the reply instead of blocking its
    // destructor.
    if (reply.delay > 0 && !pause(reply.delay)) return;
    if (reply.close) {
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket.close(ec);
        return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                       "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
    text += "\r\n" + reply.body;
    socket.non_blocking(false, ec);
    asio::write(socket, asio::buffer(text), ec);
    // Shutting down only the sending side signals the end of the response after all of it is
    // written.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

LocalSatnogsServer::Answer LocalSatnogsServer::answer(
    const std::string& method, const std::string& target,
    const std::map<std::string, std::string>& headers, const std::string& body) {
    std::optional<ServerFault> fault;
    std::string retryAfter;
    int redirect = 0;
    std::string location;
    {
        std::lock_guard lock(mutex_);
        // The record is written before any fault or routing check, so every request shows up in
        // targets_, arrivals_ and authorizations_. A missing Authorization header is stored as an
        // empty string.
        targets_.push_back(target);
        arrivals_.push_back(std::chrono::steady_clock::now());
        redirect = redirectStatus_;
        location = redirectLocation_;
        const auto auth = headers.find("authorization");
        authorizations_.push_back(auth == headers.end() ? std::string() : auth->second);
        if (!faults_.empty()) {
            fault = faults_.front();
            faults_.pop_front();
        }
        retryAfter = retryAfter_;
    }
    Answer reply;
    // A redirect set with setRedirect wins over everything else. A queued fault is still used up,
    // but it has no effect.
    if (redirect != 0) {
        reply.status = redirect;
        reply.headers.emplace_back("Location", location);
        return reply;
    }
    if (fault == ServerFault::kUnavailable) {
        reply.status = 503;
        reply.body = "<h1>Server Error (503)</h1>";
        return reply;
    }
    if (fault == ServerFault::kTooManyRequests) {
        reply.status = 429;
        reply.body = R"({"detail":"Request was throttled."})";
        reply.headers.emplace_back("Retry-After", retryAfter);
        return reply;
    }
    if (fault == ServerFault::kBadRequest) {
        reply.status = 400;
        reply.body = R"({"frame":["Not a valid frame."]})";
        return reply;
    }
    if (fault == ServerFault::kRedirect) {
        reply.status = 302;
        // Points back to the same target on this server, so a client that follows the redirect
        // repeats the request here.
        reply.headers.emplace_back("Location", url() + target);
        return reply;
    }
    if (fault == ServerFault::kCloseBeforeAnswer) {
        reply.close = true;
        return reply;
    }
    // The query string is ignored for routing. Only the exact path with the trailing slash is
    // served.
    const std::string path = target.substr(0, target.find('?'));
    if (path != "/api/telemetry/") {
        reply.status = 404;
        reply.body = R"({"detail":"Not found."})";
        return reply;
    }
    if (method == "POST") {
        reply = answerUpload(body, fault);
    } else if (method == "GET") {
        reply = answerPage(target, headers);
    } else {
        reply.status = 405;
        return reply;
    }
    // The delay is added after the handler has run, so a slow upload is already stored when the
    // delay starts.
    if (fault == ServerFault::kSlowAnswer) {
        std::lock_guard lock(mutex_);
        reply.delay = slowSeconds_;
    }
    return reply;
}

LocalSatnogsServer::Answer LocalSatnogsServer::answerUpload(const std::string& body,
                                                            std::optional<ServerFault> fault) {
    Answer reply;
    const auto fields = DecodeForm(body);
    nlohmann::json errors = nlohmann::json::object();
    const auto field = [&fields](const char* key) -> std::optional<std::string> {
        const auto it = fields.find(key);
        if (it == fields.end()) return std::nullopt;
        return it->second;
    };
    const auto norad = field("noradID");
    if (!norad) {
        // Every field is checked and all errors are collected, so one 400 body can list several
        // fields, each with an array of messages.
        errors["noradID"] = {"This field is required."};
    } else if (!IsInteger(*norad)) {
        errors["noradID"] = {"A valid integer is required."};
    }
    const auto source = field("source");
    if (!source) {
        errors["source"] = {"This field is required."};
    } else if (source->find_first_not_of(" \t\r\n") == std::string::npos) {
        errors["source"] = {"This field may not be blank."};
    } else if (Characters(*source) > 45) {
        errors["source"] = {"Ensure this field has no more than 45 characters."};
    }
    const auto latitude = field("latitude");
    if (!latitude) {
        errors["latitude"] = {"This field is required."};
    } else if (!DegreesWithin(*latitude, 90, 'N', 'S')) {
        errors["latitude"] = {"Latitude out of range."};
    }
    const auto longitude = field("longitude");
    if (!longitude) {
        errors["longitude"] = {"This field is required."};
    } else if (!DegreesWithin(*longitude, 180, 'E', 'W')) {
        errors["longitude"] = {"Longitude out of range."};
    }
    const auto timestamp = field("timestamp");
    if (!timestamp) {
        errors["timestamp"] = {"This field is required."};
    } else if (!IsTimestamp(*timestamp)) {
        errors["timestamp"] = {
            "Datetime has wrong format. Use one of these formats instead: "
            "YYYY-MM-DDThh:mm[:ss[.uuuuuu]][+HH:MM|-HH:MM|Z]."};
    }
    const auto frame = field("frame");
    // frame is only checked for presence and emptiness; its content is not examined here.
    if (!frame || frame->empty()) errors["frame"] = {"This field may not be blank."};
    const auto version = field("version");
    if (version && Characters(*version) > 45) {
        errors["version"] = {"Ensure this field has no more than 45 characters."};
    }
    if (!errors.empty()) {
        reply.status = 400;
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.body = errors.dump();
        return reply;
    }
    bool failsAfterStoring = fault == ServerFault::kStoreThenError;
    {
        std::lock_guard lock(mutex_);
        // The upload is stored before any 500 is chosen, so uploads() shows it even when the
        // client sees an error. Dereferencing frame is sound because an empty errors object means
        // it was present and not empty.
        uploads_.push_back(StoredUpload{body, fields});
        failsAfterStoring =
            failsAfterStoring ||
            std::find(failingFrames_.begin(), failingFrames_.end(), *frame) != failingFrames_.end();
    }
    if (failsAfterStoring) {
        reply.status = 500;
        reply.body = "<h1>Server Error (500)</h1>";
        return reply;
    }
    reply.status = 201;
    // With kStoreThenClose the upload is stored but the connection closes without a reply.
    reply.close = fault == ServerFault::kStoreThenClose;
    return reply;
}

LocalSatnogsServer::Answer LocalSatnogsServer::answerPage(
    const std::string& target, const std::map<std::string, std::string>& headers) {
    Answer reply;
    // The mutex is held for the whole answer, so the throttle and daily records change one request
    // at a time.
    std::lock_guard lock(mutex_);
    const auto auth = headers.find("authorization");
    // Token check: a missing header and a wrong header give different 401 bodies.
    if (auth == headers.end() || auth->second != "Token " + token_) {
        reply.status = 401;
        reply.body = auth == headers.end()
                         ? R"({"detail":"Authentication credentials were not provided."})"
                         : R"({"detail":"Invalid token."})";
        return reply;
    }
    const auto query = target.find('?');
    const auto params =
        DecodeForm(query == std::string::npos ? std::string_view() : target.substr(query + 1));
    const auto param = [&params](const char* key) {
        const auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    };
    const std::string satellite = param("satellite");
    const auto now = std::chrono::steady_clock::now();
    if (throttleMinute_) {
        // As the database's user throttle: the requests of the last minute, the throttled ones
        // not counted; the wait until the oldest leaves the minute, in whole seconds.
        auto& history = throttleHistory_[auth->second];
        const auto minute = std::chrono::duration<double>(*throttleMinute_);
        while (!history.empty() && now - history.front() >= minute) history.pop_front();
        if (history.size() >= 6) {
            const double wait =
                std::chrono::duration<double>(minute - (now - history.front())).count();
            reply.status = 429;
            reply.body = R"({"detail":"Request was throttled."})";
            reply.headers.emplace_back("Retry-After",
                                       std::to_string(static_cast<int>(std::ceil(wait))));
            return reply;
        }
        history.push_back(now);
    }
    if (std::any_of(dailyLimited_.begin(), dailyLimited_.end(),
                    [&satellite](std::int64_t id) { return std::to_string(id) == satellite; })) {
        const auto asked = dailyAsked_.find(satellite);
        // Only the first request for a daily-limited satellite in 24 hours gets through. Refused
        // requests do not restart the 24 hours, and these 429s carry no Retry-After.
        if (asked != dailyAsked_.end() && now - asked->second < std::chrono::hours(24)) {
            reply.status = 429;
            reply.body = R"({"detail":"Request was throttled."})";
            return reply;
        }
        dailyAsked_[satellite] = now;
    }
    // The throttles come before the view, which finds no such satellite.
    if (known_ && std::none_of(known_->begin(), known_->end(), [&satellite](std::int64_t id) {
            return std::to_string(id) == satellite;
        })) {
        reply.status = 404;
        reply.body = R"({"detail":"Not found."})";
        return reply;
    }
    const std::string start = Comparable(param("start"));
    const std::string end = Comparable(param("end"));
    std::vector<const ServedFrame*> matching;
    for (const ServedFrame& frame : frames_) {
        if (!satellite.empty() && std::to_string(frame.noradId) != satellite) continue;
        const std::string at = Comparable(frame.timestamp);
        // start and end are inclusive bounds compared as Comparable strings; an empty bound does
        // not limit.
        if (!start.empty() && at < start) continue;
        if (!end.empty() && at > end) continue;
        matching.push_back(&frame);
    }
    // Newest first; the stable sort keeps frames with equal timestamps in the order of frames_.
    std::stable_sort(matching.begin(), matching.end(), [](const auto* a, const auto* b) {
        return Comparable(a->timestamp) > Comparable(b->timestamp);
    });
    const std::string pageText = param("page");
    // A missing page is page 1, and text that atoi reads as 0 or less becomes page 1 too.
    const int page = pageText.empty() ? 1 : std::max(1, std::atoi(pageText.c_str()));
    if (pageMaker_) {
        reply.status = 200;
        reply.headers.emplace_back("Content-Type", "application/json");
        // A custom page maker replaces the whole page body. The filtering above it does not change
        // what is sent.
        reply.body = pageMaker_(page, url() + target);
        return reply;
    }
    const std::size_t first = static_cast<std::size_t>(page - 1) * pageSize_;
    // Beyond the last page is 404 only for page 2 and up. Page 1 with no matches returns empty
    // results. For example, with page size 2 and 5 matches, page 3 holds one frame and page 4 is
    // invalid.
    if (first >= matching.size() && page > 1) {
        reply.status = 404;
        reply.body = R"({"detail":"Invalid page."})";
        return reply;
    }
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = first; i < std::min(matching.size(), first + pageSize_); ++i) {
        const ServedFrame& frame = *matching[i];
        results.push_back({{"sat_id", "XXXX-0000-0000-0000-0000"},
                           {"norad_cat_id", frame.noradId},
                           {"transmitter", nullptr},
                           {"app_source", "sids"},
                           {"decoded", ""},
                           {"frame", frame.frameHex},
                           {"observer", frame.observer},
                           {"timestamp", frame.timestamp},
                           {"version", ""},
                           {"observation_id", nullptr},
                           {"station_id", nullptr}});
    }
    reply.status = 200;
    reply.headers.emplace_back("Content-Type", "application/json");
    if (plainList_) {
        reply.body = results.dump();
        return reply;
    }
    // Absolute links to this server, as the database writes them.
    std::string base = "http://127.0.0.1:" + std::to_string(port_) + target.substr(0, query);
    std::string others;
    for (const auto& [key, value] : params) {
        if (key == "page") continue;
        // The other parameters are copied in key order with their decoded values; page is added
        // last by link.
        others += (others.empty() ? "?" : "&") + key + "=" + value;
    }
    const auto link = [&](int number) -> nlohmann::json {
        std::string url = base + others;
        for (char& c : url) {
            // Spaces are written as '+' as in a form-encoded query. Other characters are left as
            // they are.
            if (c == ' ') c = '+';
        }
        return url + (others.empty() ? "?" : "&") + "page=" + std::to_string(number);
    };
    nlohmann::json out;
    // There is a next link only when frames remain after this page: with 5 matches and size 2,
    // page 2 has next (4 < 5) and page 3 does not.
    out["next"] = first + pageSize_ < matching.size() ? link(page + 1) : nlohmann::json(nullptr);
    out["previous"] = page > 1 ? link(page - 1) : nlohmann::json(nullptr);
    out["results"] = results;
    reply.body = out.dump();
    return reply;
}

}  // namespace plovantis::test
