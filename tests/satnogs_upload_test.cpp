// The upload to the network's database: the form, byte for byte, and what each kind of answer
// does to the queue (sent, rejected and kept, or asked again after the back-off, in order).

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <locale>
#include <map>
#include <thread>

#include "network/RetryPolicy.h"
#include "network/TelemetryForm.h"
#include "network/UploadSender.h"
#include "support/LocalSatnogsServer.h"

namespace plovantis {
namespace {

using test::LocalSatnogsServer;
using test::ServerFault;

// One upload's inputs, together with the exact url-encoded body that TelemetryFormBody must
// produce for them.
struct FormCase {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::int64_t timeMilliseconds;
    double latitude;
    double longitude;
    const char* station;
    const char* body;
};

// The vector is a function-local static, so it is built once and shared by every test that reads
// the cases.
const std::vector<FormCase>& FormCases() {
    // The bodies pin down the encoding. The timestamp is UTC with milliseconds and ':' escaped as
    // %3A, and the frame is uppercase hex. A space becomes '+', and '/', '&' and '=' are
    // percent-escaped. Coordinates are absolute values with five decimals plus N/S or E/W. For
    // example, -90 gives 90.00000S, 12.345678 rounds to 12.34568N, and -0.000004 gives 0.00000W,
    // keeping the sign's letter after rounding to zero.
    static const std::vector<FormCase> cases = {
        {"north east",
         {0x86, 0xA2, 0x40, 0xC0, 0x00, 0xFF},
         1797070893000,
         49.73145,
         8.95564,
         "DL1ABC",
         "noradID=99999&source=DL1ABC&timestamp=2026-12-12T10%3A21%3A33.000Z&frame=86A240C000FF"
         "&locator=longLat&longitude=8.95564E&latitude=49.73145N&version=plovantis-0.1"},
        {"south west, a name to escape",
         {0x0A, 0xdb, 0xdc},
         946684799999,
         -33.8688,
         -151.2093,
         "VK2 station/1&2=3",
         "noradID=99999&source=VK2+station%2F1%262%3D3&timestamp=1999-12-31T23%3A59%3A59.999Z"
         "&frame=0ADBDC&locator=longLat&longitude=151.20930W&latitude=33.86880S"
         "&version=plovantis-0.1"},
        {"the ends of the ranges",
         {0x00},
         0,
         -90,
         180,
         "OK0A",
         "noradID=99999&source=OK0A&timestamp=1970-01-01T00%3A00%3A00.000Z&frame=00"
         "&locator=longLat&longitude=180.00000E&latitude=90.00000S&version=plovantis-0.1"},
        {"rounded to 5 decimals",
         {0x12, 0x34},
         1709208000042,
         12.345678,
         -0.000004,
         "N0CALL",
         "noradID=99999&source=N0CALL&timestamp=2024-02-29T12%3A00%3A00.042Z&frame=1234"
         "&locator=longLat&longitude=0.00000W&latitude=12.34568N&version=plovantis-0.1"},
    };
    return cases;
}

// The NORAD id and version are fixed here, which is why every expected body starts with
// noradID=99999 and ends with the same version.
std::string BodyOf(const FormCase& c) {
    TelemetryUpload upload;
    upload.noradId = 99999;
    upload.source = c.station;
    upload.timeMilliseconds = c.timeMilliseconds;
    upload.frame = c.frame;
    upload.latitude = c.latitude;
    upload.longitude = c.longitude;
    upload.version = "plovantis-0.1";
    return TelemetryFormBody(upload);
}

// A decimal comma in every place a program could take it from.
struct CommaPunctuation : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Grouping "\3" with '.' as separator and ',' as decimal point would print 1234.5 as "1.234,5"
    // through a stream using this locale.
    std::string do_grouping() const override { return "\3"; }
};

TEST(TelemetryForm, FieldsByteForByte) {
    for (const FormCase& c : FormCases()) EXPECT_EQ(BodyOf(c), c.body) << c.name;
}

// The C++ global locale and the C locale are both switched to comma decimals, and the body must
// still match byte for byte. The C locale is the first of these names that the system has. If none
// is installed, only the C++ locale changes and cLocale stays empty in failure messages.
TEST(TelemetryForm, FieldsByteForByteInACommaLocale) {
    // std::locale::global returns the previous global locale, so it can be put back at the end.
    const std::locale before =
        std::locale::global(std::locale(std::locale::classic(), new CommaPunctuation));
    std::string cLocale;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"}) {
        if (const char* set = std::setlocale(LC_ALL, name)) {
            cLocale = set;
            break;
        }
    }
    for (const FormCase& c : FormCases()) EXPECT_EQ(BodyOf(c), c.body) << c.name << " " << cLocale;
    // Both locales are restored because EXPECT_EQ does not abort the test, and later tests in the
    // same process must format with '.'.
    std::setlocale(LC_ALL, "C");
    std::locale::global(before);
}

// The case with escaped characters goes to the local server as a form POST. The server must store
// it and decode each field back to the original text.
TEST(TelemetryForm, TheDatabaseTakesTheForm) {
    LocalSatnogsServer server;
    const FormCase& c = FormCases()[1];
    HttpRequest request;
    request.method = "POST";
    request.url = server.url() + "/api/telemetry/";
    request.body = BodyOf(c);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    EXPECT_EQ(MakeSystemHttpTransport()->send(request).status, 201);
    ASSERT_EQ(server.uploads().size(), 1u);
    const auto fields = server.uploads()[0].fields;
    EXPECT_EQ(fields.at("source"), "VK2 station/1&2=3");
    EXPECT_EQ(fields.at("timestamp"), "1999-12-31T23:59:59.999Z");
    EXPECT_EQ(fields.at("latitude"), "33.86880S");
}

// The expected classes are: 2xx done, 4xx refused except 429, which is retried like 5xx and the
// network failures. 3xx counts as redirected, and a bad URL or cancellation stops.
TEST(RetryPolicy, AnswersByClass) {
    struct Case {
        HttpFailure failure;
        int status;
        AnswerClass expected;
    };
    const Case cases[] = {
        {HttpFailure::kNone, 201, AnswerClass::kDone},
        {HttpFailure::kNone, 200, AnswerClass::kDone},
        {HttpFailure::kNone, 400, AnswerClass::kRefused},
        {HttpFailure::kNone, 404, AnswerClass::kRefused},
        {HttpFailure::kNone, 413, AnswerClass::kRefused},
        {HttpFailure::kNone, 429, AnswerClass::kRetry},
        {HttpFailure::kNone, 500, AnswerClass::kRetry},
        {HttpFailure::kNone, 503, AnswerClass::kRetry},
        {HttpFailure::kNone, 301, AnswerClass::kRedirected},
        {HttpFailure::kNone, 302, AnswerClass::kRedirected},
        {HttpFailure::kNone, 308, AnswerClass::kRedirected},
        {HttpFailure::kTimedOut, 0, AnswerClass::kRetry},
        {HttpFailure::kRefused, 0, AnswerClass::kRetry},
        {HttpFailure::kBroken, 0, AnswerClass::kRetry},
        {HttpFailure::kUnreachable, 0, AnswerClass::kRetry},
        {HttpFailure::kTls, 0, AnswerClass::kRetry},
        {HttpFailure::kBadUrl, 0, AnswerClass::kStop},
        {HttpFailure::kCancelled, 0, AnswerClass::kStop},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.failure = c.failure;
        response.status = c.status;
        // The failure enum is cast to int so gtest can print it in the failure message.
        EXPECT_EQ(ClassifyAnswer(response), c.expected)
            << static_cast<int>(c.failure) << " " << c.status;
    }
}

// From 2, each wait doubles until 1024 would exceed 600, and from then on the wait stays 600.
// After reset, next(x) takes the larger of x and the back-off, while the doubling goes on
// underneath: 2, then max(30, 4) = 30, then max(1, 8) = 8. A huge server wait is cut to
// kLongestRetryAfter.
TEST(RetryPolicy, BackoffDoublesToItsMaximumHonoursRetryAfterAndStartsAgain) {
    Backoff backoff(2, 600);
    std::vector<double> waits;
    for (int i = 0; i < 11; ++i) waits.push_back(backoff.next());
    EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 2);
    EXPECT_EQ(backoff.next(30.0), 30) << "the server's wait when longer";
    EXPECT_EQ(backoff.next(1.0), 8) << "the back-off when longer";
    EXPECT_EQ(backoff.next(1e9), kLongestRetryAfter);
    // The sequence goes 0.25, 0.5, then 1.0 cut to the 0.6 maximum.
    Backoff fine(0.25, 0.6);
    EXPECT_EQ(fine.next(), 0.25);
    EXPECT_EQ(fine.next(), 0.5);
    EXPECT_EQ(fine.next(), 0.6);
}

// A non-negative integer is taken as seconds. A date is converted to seconds after now: the first
// date is 30 s ahead, while the second has already passed and gives 0 rather than a negative wait.
// Negative numbers, words, an unknown month name, an empty value and a missing header give
// nullopt.
TEST(RetryPolicy, RetryAfterInSecondsOrAsADate) {
    const std::int64_t now = 1797070893;  // 2026-12-12 10:21:33 UTC, a Saturday
    struct Case {
        const char* value;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"120", 120.0},
        {"0", 0.0},
        {"Sat, 12 Dec 2026 10:22:03 GMT", 30.0},
        {"Sat, 12 Dec 2026 10:00:00 GMT", 0.0},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"Sat, 12 Dez 2026 10:22:03 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.status = 429;
        response.headers.emplace_back("retry-after", c.value);
        EXPECT_EQ(RetryAfterSeconds(response, now), c.seconds) << c.value;
    }
    EXPECT_EQ(RetryAfterSeconds(HttpResponse{}, now), std::nullopt);
}

// The archive's queue, in memory.
class MemoryQueue final : public UploadQueue {
  public:
    // Frames get ids 1 to n in order, and each frame's last byte equals its id. Every frame starts
    // as "waiting". state_ is public so tests can read each frame's final state.
    explicit MemoryQueue(int frames) {
        for (int i = 1; i <= frames; ++i) {
            frames_.push_back(
                QueuedFrame{i, {0x86, 0xA2, static_cast<std::uint8_t>(i)}, 1797070893 + i});
            state_[i] = "waiting";
        }
    }
    // Ids start at 1, so the oldest waiting frame is the first waiting one after 0.
    std::optional<QueuedFrame> oldestWaiting() override { return waitingAfter(0); }
    // The scan goes in id order and skips any frame no longer "waiting", so sent, rejected and
    // held frames are never offered again.
    std::optional<QueuedFrame> waitingAfter(std::int64_t id) override {
        for (const QueuedFrame& frame : frames_) {
            if (frame.id > id && state_[frame.id] == "waiting") return frame;
        }
        return std::nullopt;
    }
    // Every mark succeeds, releaseHeld does nothing and problem() is empty, so this queue never
    // reports a storage failure.
    bool markSent(std::int64_t id) override {
        state_[id] = "sent";
        return true;
    }
    bool markRejected(std::int64_t id, const std::string& answer) override {
        state_[id] = "rejected: " + answer;
        return true;
    }
    bool markHeld(std::int64_t id, const std::string& answer) override {
        state_[id] = "held: " + answer;
        return true;
    }
    bool releaseHeld(double) override { return true; }
    std::string problem() const override { return {}; }
    std::map<std::int64_t, std::string> state_;

  private:
    std::vector<QueuedFrame> frames_;
};

// Callbacks are recorded in call order. Rejected and held answers share the one answers vector.
class RecordingUploads final : public UploadListener {
  public:
    void sent(const QueuedFrame& frame) override { sentIds.push_back(frame.id); }
    void rejected(const QueuedFrame& frame, const std::string& answer) override {
        rejectedIds.push_back(frame.id);
        answers.push_back(answer);
    }
    void retrying(const QueuedFrame& frame, const std::string& reason, double seconds) override {
        retriedIds.push_back(frame.id);
        reasons.push_back(reason);
        waits.push_back(seconds);
    }
    void held(const QueuedFrame& frame, const std::string& answer) override {
        heldIds.push_back(frame.id);
        answers.push_back(answer);
    }
    std::vector<std::int64_t> sentIds, rejectedIds, retriedIds, heldIds;
    std::vector<std::string> answers, reasons;
    std::vector<double> waits;
};

// The settings are complete, so uploads are never held back for missing settings. The short retry
// range keeps back-off waits at 0.05, 0.1, 0.2, 0.2 and so on, so tests run quickly.
SatnogsSettings TestSettings(const LocalSatnogsServer& server) {
    SatnogsSettings settings;
    settings.station = "DL1ABC";
    settings.latitude = 49.73145;
    settings.longitude = 8.95564;
    settings.noradId = 99999;
    settings.url = server.url();
    settings.retryMinSeconds = 0.05;
    settings.retryMaxSeconds = 0.2;
    return settings;
}

// The frame ids the server stored, in the order it stored them.
std::vector<std::int64_t> StoredIds(const LocalSatnogsServer& server) {
    std::vector<std::int64_t> ids;
    for (const auto& upload : server.uploads()) {
        const std::string& hex = upload.fields.at("frame");
        // Dropping the first four hex digits leaves the last byte, which MemoryQueue set to the
        // id; for example "86A203" gives "03", which is 3.
        ids.push_back(std::stoll(hex.substr(4), nullptr, 16));
    }
    return ids;
}

struct ClassCase {
    const char* name;
    std::vector<ServerFault> faults;   // for the first requests
    std::vector<std::int64_t> stored;  // ids the server holds at the end, in order
    // The number of retrying callbacks the listener should see.
    std::size_t retries;
};

// Each case's faults hit the first requests, and later requests succeed. Every frame must end up
// sent, and reported sent in id order. When the server stored frame 1 before the failure, the
// retry stores it again, so the stored ids include 1 twice.
TEST(UploadSender, EachClassOfAnswer) {
    const ClassCase cases[] = {
        {"201 at once", {}, {1, 2, 3}, 0},
        {"503", {ServerFault::kUnavailable, ServerFault::kUnavailable}, {1, 2, 3}, 2},
        {"429", {ServerFault::kTooManyRequests}, {1, 2, 3}, 1},
        {"closed before an answer", {ServerFault::kCloseBeforeAnswer}, {1, 2, 3}, 1},
        // The answer was lost after the database stored the frame: the one allowed repeat.
        {"stored, then closed", {ServerFault::kStoreThenClose}, {1, 1, 2, 3}, 1},
        {"slower than the request's time-out", {ServerFault::kSlowAnswer}, {1, 1, 2, 3}, 1},
        {"on the second frame", {ServerFault::kNone, ServerFault::kUnavailable}, {1, 2, 3}, 1},
    };
    for (const ClassCase& c : cases) {
        LocalSatnogsServer server;
        // A slow answer takes 1 s while each request times out after 0.4 s, so kSlowAnswer arrives
        // as a time-out. Retry-After "0" leaves the wait to the back-off.
        server.setSlowSeconds(1);
        server.setRetryAfter("0");
        server.failNext(c.faults);
        MemoryQueue queue(3);
        RecordingUploads listener;
        StopSignal stop;
        const auto http = MakeSystemHttpTransport();
        UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
        sender.setRequestSeconds(0.4);
        EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty) << c.name;
        EXPECT_EQ(StoredIds(server), c.stored) << c.name;
        EXPECT_EQ(listener.sentIds, (std::vector<std::int64_t>{1, 2, 3})) << c.name;
        EXPECT_EQ(listener.retriedIds.size(), c.retries) << c.name;
        for (const auto& [id, state] : queue.state_) EXPECT_EQ(state, "sent") << c.name << id;
    }
}

// A 400 rejects the frame and keeps the status and body in its state. The two requests in total
// show it was not sent again, and the next frame still goes.
TEST(UploadSender, A4xxIsRejectedKeptWithTheAnswerAndTheNextFrameGoesOn) {
    LocalSatnogsServer server;
    server.failNext({ServerFault::kBadRequest});
    MemoryQueue queue(2);
    RecordingUploads listener;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
    EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty);
    EXPECT_EQ(queue.state_[1], R"(rejected: HTTP 400: {"frame":["Not a valid frame."]})");
    EXPECT_EQ(queue.state_[2], "sent");
    EXPECT_EQ(server.requestCount(), 2) << "a rejected frame is never asked again";
    EXPECT_TRUE(listener.retriedIds.empty());

    // A server that finds the form incomplete answers so too (here: the wrong address).
    SatnogsSettings wrong = TestSettings(server);
    // At this address the server answers 404, which is handled like 400: the frame is rejected,
    // not retried.
    wrong.url += "/nothing";
    MemoryQueue other(1);
    UploadSender lost(*http, other, wrong, "plovantis-0.1", listener, stop);
    EXPECT_EQ(lost.sendWaiting(), UploadRunEnd::kQueueEmpty);
    EXPECT_EQ(other.state_[1].rfind("rejected: HTTP 404", 0), 0u) << other.state_[1];
}

// Frame 1's three 503s wait 0.05, 0.1 and 0.2. The 429 takes max(0.2, 1.0) = 1.0 from Retry-After.
// The 201 resets the back-off, so frame 2's 503 waits 0.05 again. Those waits sum to 1.4 s, the
// lower bound checked below.
TEST(UploadSender, BackoffGrowsHonoursRetryAfterAndStartsAgainAfterASuccess) {
    LocalSatnogsServer server;
    server.setRetryAfter("1");
    // Frame 1: 503, 503, 503, 429 (Retry-After: 1), then 201; frame 2: 503, then 201.
    server.failNext({ServerFault::kUnavailable, ServerFault::kUnavailable,
                     ServerFault::kUnavailable, ServerFault::kTooManyRequests, ServerFault::kNone,
                     ServerFault::kUnavailable});
    MemoryQueue queue(2);
    RecordingUploads listener;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(listener.retriedIds, (std::vector<std::int64_t>{1, 1, 1, 1, 2}));
    EXPECT_EQ(listener.waits, (std::vector<double>{0.05, 0.1, 0.2, 1.0, 0.05}));
    EXPECT_GE(took.count(), 1.4) << "every wait is waited out";
    EXPECT_EQ(StoredIds(server), (std::vector<std::int64_t>{1, 2}));
}

// With the server down, each refused connection is retried at no more than 0.2 s apart until the
// thread brings the server up after 500 ms, and the reason recorded for a failed connection starts
// with "no answer: ".
TEST(UploadSender, ARefusedConnectionIsAskedAgainUntilTheServerIsBack) {
    LocalSatnogsServer server;
    server.goDown();
    MemoryQueue queue(2);
    RecordingUploads listener;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
    std::thread back([&server] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server.comeUp();
    });
    EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty);
    // The thread holds server by reference, so it is joined before server can go out of scope.
    back.join();
    EXPECT_EQ(StoredIds(server), (std::vector<std::int64_t>{1, 2}));
    ASSERT_FALSE(listener.reasons.empty());
    EXPECT_EQ(listener.reasons[0].rfind("no answer: ", 0), 0u) << listener.reasons[0];
}

// A down server would be retried without end. The stop signal after 0.5 s ends the run with
// kStopped, well within 3 s. Retries leave both frames "waiting".
TEST(UploadSender, StopsAtTheDeadlineWithTheRestStillQueued) {
    LocalSatnogsServer server;
    server.goDown();
    MemoryQueue queue(2);
    RecordingUploads listener;
    StopSignal stop;
    stop.stopAfter(0.5);
    const auto http = MakeSystemHttpTransport();
    UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(queue.state_[1], "waiting");
    EXPECT_EQ(queue.state_[2], "waiting");
}

// A station named "local" counts as missing along with the unset NORAD id. The problem names both
// keys and their options, no request is made, and the frame stays waiting.
TEST(UploadSender, WaitsForMissingSettingsAndNamesThem) {
    LocalSatnogsServer server;
    SatnogsSettings settings = TestSettings(server);
    settings.station = "local";
    settings.noradId.reset();
    MemoryQueue queue(1);
    RecordingUploads listener;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    UploadSender sender(*http, queue, settings, "plovantis-0.1", listener, stop);
    EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kSettingsMissing);
    EXPECT_EQ(sender.problem(),
              "the upload queue waits for STATION, NORAD_ID in conf.ini (or --station, --norad)");
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(queue.state_[1], "waiting");
}

struct RedirectCase {
    int status;
    const char* location;
};

// Each 3xx ends the run after a single request, with no frame marked and no retry. The problem
// names the status, the Location target and SATNOGS_URL.
TEST(UploadSender, ARedirectIsNeitherFollowedNorAskedAgainAndNamesWhereItPoints) {
    const RedirectCase cases[] = {
        {301, "https://db.satnogs.org/api/telemetry/"},
        {302, "http://127.0.0.1:1/api/telemetry/"},
        {308, "https://elsewhere.example/api/telemetry/"},
    };
    for (const RedirectCase& c : cases) {
        LocalSatnogsServer server;
        server.setRedirect(c.status, c.location);
        MemoryQueue queue(2);
        RecordingUploads listener;
        StopSignal stop;
        const auto http = MakeSystemHttpTransport();
        UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
        EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kRedirected) << c.status;
        EXPECT_EQ(server.requestCount(), 1) << c.status;
        EXPECT_NE(sender.problem().find("HTTP " + std::to_string(c.status)), std::string::npos)
            << sender.problem();
        EXPECT_NE(sender.problem().find(c.location), std::string::npos) << sender.problem();
        EXPECT_NE(sender.problem().find("SATNOGS_URL"), std::string::npos) << sender.problem();
        EXPECT_EQ(queue.state_[1], "waiting");
        EXPECT_EQ(queue.state_[2], "waiting");
        EXPECT_TRUE(listener.retriedIds.empty());
    }
}

struct HoldCase {
    const char* name;
    int frames;
    std::vector<std::string> failing;  // frames the server stores, then answers 500
    std::vector<ServerFault> faults;   // for the first requests
    std::vector<std::int64_t> held;
    std::vector<std::int64_t> sent;
    int triesOfTheFirst;  // uploads of frame 1 the server stored
};

// allFail gives twelve 503s that store nothing. Those 503s do not hold frame 1, so it is stored
// once and all frames are sent.
TEST(UploadSender, AFrameTheServerAloneFailsIsHeldAndTheQueueGoesOn) {
    const std::vector<ServerFault> allFail(12, ServerFault::kUnavailable);
    const HoldCase cases[] = {
        // Five 500s in a row, then the next frame is stored: the first is the server's trouble.
        {"one frame failing among others", 3, {"86A201"}, {}, {1}, {2, 3}, 5},
        // Nothing else to learn from: ten tries.
        {"a failing frame alone", 1, {"86A201"}, {}, {1}, {}, 10},
        // The server fails every frame for a while: nothing is its fault, nothing is held.
        {"a server failing every frame", 3, {}, allFail, {}, {1, 2, 3}, 1},
    };
    for (const HoldCase& c : cases) {
        LocalSatnogsServer server;
        server.setFramesFailingAfterStoring(c.failing);
        server.failNext(c.faults);
        MemoryQueue queue(c.frames);
        RecordingUploads listener;
        StopSignal stop;
        const auto http = MakeSystemHttpTransport();
        UploadSender sender(*http, queue, TestSettings(server), "plovantis-0.1", listener, stop);
        EXPECT_EQ(sender.sendWaiting(), UploadRunEnd::kQueueEmpty) << c.name;
        EXPECT_EQ(listener.heldIds, c.held) << c.name;
        EXPECT_EQ(listener.sentIds, c.sent) << c.name;
        for (const std::int64_t id : c.held) {
            // A held frame's state keeps the server's status and body.
            EXPECT_EQ(queue.state_[id], "held: HTTP 500: <h1>Server Error (500)</h1>") << c.name;
        }
        const std::vector<std::int64_t> stored = StoredIds(server);
        // Each 500 for frame 1 came after the server stored it, so the number of 1s stored equals
        // the number of times frame 1 was sent.
        EXPECT_EQ(std::count(stored.begin(), stored.end(), 1), c.triesOfTheFirst)
            << c.name << ": each 500 came after the frame was stored";
    }
}

struct LimitCase {
    const char* key;
    std::string value;
};

// The settings refuse exactly what the database would refuse for every frame.
TEST(UploadSettings, TakeWhatTheDatabaseTakesAndNothingElse) {
    // Each value goes through SetSatnogsSetting, and the same value is also sent unchecked to the
    // local server. The value must be accepted exactly when the server answers 201. 45 two-byte
    // characters (90 bytes) pass, while one of them plus 45 'A's makes 46 characters and is
    // refused, so the limit counts characters.
    const LimitCase cases[] = {
        {"STATION", std::string(45, 'A')},
        {"STATION", std::string(46, 'A')},
        {"STATION",
         [] {
             std::string name;
             for (int i = 0; i < 45; ++i) name += "\xC3\xA9";  // 45 characters, 90 bytes
             return name;
         }()},
        {"STATION", "\xC3\xA9" + std::string(45, 'A')},
        {"LATITUDE", "90"},
        {"LATITUDE", "-90.00001"},
        {"LONGITUDE", "-180"},
        {"LONGITUDE", "180.5"},
    };
    LocalSatnogsServer server;
    const auto http = MakeSystemHttpTransport();
    for (const LimitCase& c : cases) {
        SatnogsSettings settings = TestSettings(server);
        // The key itself is passed as the name to use in messages, so a refusal starts with the
        // key.
        const Result<> taken = SetSatnogsSetting(settings, c.key, c.value, c.key);
        // The same value sent as it stands.
        SatnogsSettings raw = TestSettings(server);
        if (std::string_view(c.key) == "STATION") {
            raw.station = c.value;
        } else {
            (std::string_view(c.key) == "LATITUDE" ? raw.latitude : raw.longitude) =
                std::stod(c.value);
        }
        // UploadRequest is built from the unchecked settings with frame id 1, a one-byte frame and
        // time 0.
        const HttpResponse answer = http->send(UploadRequest(raw, "plovantis-0.1", {1, {1}, 0}));
        EXPECT_EQ(taken.ok(), answer.status == 201)
            << c.key << "=" << c.value << ": " << taken.reason() << " / " << answer.body;
        if (!taken) {
            EXPECT_EQ(taken.reason().rfind(std::string(c.key) + ": ", 0), 0u) << taken.reason();
            const std::string_view key = c.key;
            // A refusal must also state the limit it broke: 45 for the station, 90 for latitude,
            // 180 for longitude.
            const char* limit = key == "STATION" ? "45" : key == "LATITUDE" ? "90" : "180";
            EXPECT_NE(taken.reason().find(limit), std::string::npos) << taken.reason();
        }
    }
}

}  // namespace
}  // namespace plovantis
