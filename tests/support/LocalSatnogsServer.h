#pragma once
// The network's database played by the test: an HTTP server on 127.0.0.1 only that answers as
// the database does.
//   POST /api/telemetry/: a form, checked as the database's serializer does: 400 with
//     {"field": ["message"]} for a missing or non-integer noradID, a source blank or longer than
//     45 characters, a latitude ("49.73145N") beyond 90 or a longitude ("8.95564E") beyond 180
//     or either unreadable, a timestamp that is no date and time, an empty frame, a version
//     longer than 45 characters; else the upload is stored and answered 201 with an empty body.
//     No duplicate check, as the database has none. The database stores a frame before its own
//     further work, which may fail: setFramesFailingAfterStoring makes a frame's every upload
//     stored and answered 500.
//   GET /api/telemetry/?satellite=ID&start=ISO&end=ISO[&page=N]: 401 without
//     "Authorization: Token <token>"; 404 for a satellite it does not know (setKnownSatellites);
//     the served frames of that satellite in the range, newest first, a page at a time:
//     {"next", "previous", "results"} with absolute "next" links, or (old paging) a plain list
//     with 404 past the last page.
//   Throttling, when turned on (throttleAsTheDatabase): 6 GETs per minute per token, the 7th
//     answered 429 with Retry-After in whole seconds (the minute may be made shorter for a test);
//     a satellite flagged for a frequency violation (setDailyLimited) gets one GET a day, the
//     next answered 429 without Retry-After.
//   Or, for hostile servers, every page's body made by a PageMaker (any JSON, any "next").
//   On demand, for the next requests one each: 503, 429 with Retry-After, the connection closed
//     before an answer (nothing stored), stored and then closed, stored and then 500, a slow
//     answer; or for every request a redirect (setRedirect).
// Every request is answered with "Connection: close".

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace plovantis::test {

enum class ServerFault {
    kNone,               // answered as usual (to place a fault after a good answer)
    kUnavailable,        // 503
    kTooManyRequests,    // 429 with Retry-After: retryAfter()
    kCloseBeforeAnswer,  // the request read, nothing stored, the connection closed
    kStoreThenClose,     // an upload stored, then the connection closed without an answer
    kSlowAnswer,         // stored (a page looked up), then answered after slowSeconds()
    kRedirect,           // 302 to the same path on this server
    kBadRequest,         // 400 with a field's error, as for a form the database cannot take
    kStoreThenError,     // an upload stored, then answered 500 (its further work failed)
};

struct ServedFrame {
    std::string timestamp;  // "2026-12-12T10:21:33Z"
    std::string frameHex;
    std::string observer;
    std::int64_t noradId = 0;
};

struct StoredUpload {
    std::string body;                           // as it came, byte for byte
    std::map<std::string, std::string> fields;  // decoded
};

// application/x-www-form-urlencoded into its fields (last one wins).
std::map<std::string, std::string> DecodeForm(std::string_view body);

class LocalSatnogsServer {
  public:
    explicit LocalSatnogsServer(std::uint16_t port = 0);
    ~LocalSatnogsServer();
    LocalSatnogsServer(const LocalSatnogsServer&) = delete;
    LocalSatnogsServer& operator=(const LocalSatnogsServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string url() const;

    // Down: new connections are refused (the port stays ours); up: listening again.
    void goDown();
    void comeUp();

    void failNext(std::vector<ServerFault> faults);
    void setRetryAfter(std::string value);
    void setSlowSeconds(double seconds);
    void setToken(std::string token);
    void setFrames(std::vector<ServedFrame> frames);
    void setPlainListPaging(bool plain);
    void setPageSize(int size);
    // Instead of the served frames: each GET that passes the token check is answered 200 with
    // the body this makes from the page asked (1 without "&page=") and the absolute URL asked.
    using PageMaker = std::function<std::string(int page, const std::string& selfUrl)>;
    void setPageMaker(PageMaker maker);

    // The database's throttles: 6 list GETs per `minuteSeconds` per token (60: as the
    // database), Retry-After in whole seconds.
    void throttleAsTheDatabase(double minuteSeconds = 60);
    // Satellites flagged for a frequency violation: one list GET a day each.
    void setDailyLimited(std::vector<std::int64_t> noradIds);
    // The satellites the database knows (a list GET for another is answered 404); every
    // satellite until this is called.
    void setKnownSatellites(std::vector<std::int64_t> noradIds);
    // Every upload of these frames (hex as sent) is stored and then answered 500.
    void setFramesFailingAfterStoring(std::vector<std::string> frameHexes);
    // Every request answered with this status and Location (none: status 0).
    void setRedirect(int status, std::string location);

    std::vector<StoredUpload> uploads() const;
    // Each request's status (0: no answer), and when it came, in order.
    std::vector<int> statuses() const;
    std::vector<std::chrono::steady_clock::time_point> arrivals() const;
    // Every request's target ("/api/telemetry/?..."), in order, and its Authorization header.
    std::vector<std::string> targets() const;
    std::vector<std::string> authorizations() const;
    int requestCount() const;

  private:
    struct Answer {
        int status = 0;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool close = false;
        double delay = 0;
    };
    void acceptLoop();
    void serve(asio::ip::tcp::socket socket);
    Answer answer(const std::string& method, const std::string& target,
                  const std::map<std::string, std::string>& headers, const std::string& body);
    Answer answerUpload(const std::string& body, std::optional<ServerFault> fault);
    Answer answerPage(const std::string& target, const std::map<std::string, std::string>& headers);
    bool pause(double seconds);

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> down_{false};
    std::thread acceptor_thread_;

    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<std::thread> connections_;
    std::deque<ServerFault> faults_;
    std::string retryAfter_ = "1";
    double slowSeconds_ = 2;
    std::string token_ = "test-token";
    std::vector<ServedFrame> frames_;
    bool plainList_ = false;
    int pageSize_ = 25;
    PageMaker pageMaker_;
    std::vector<StoredUpload> uploads_;
    std::vector<std::string> targets_;
    std::vector<std::string> authorizations_;
    std::vector<int> statuses_;
    std::vector<std::chrono::steady_clock::time_point> arrivals_;
    std::optional<double> throttleMinute_;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> throttleHistory_;
    std::vector<std::int64_t> dailyLimited_;
    std::map<std::string, std::chrono::steady_clock::time_point> dailyAsked_;
    std::optional<std::vector<std::int64_t>> known_;
    std::vector<std::string> failingFrames_;
    int redirectStatus_ = 0;
    std::string redirectLocation_;
};

}  // namespace plovantis::test
