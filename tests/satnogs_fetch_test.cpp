// The fetch from the network's database: both kinds of paging, a failing page asked again, the
// token's rules (refused by the server, refused from a file others can read, never sent where
// it may not go), servers whose pages never end, pages nested without end, and what a result's
// observer and timestamp become.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "network/SatnogsFetch.h"
#include "network/SatnogsToken.h"
#include "network/TelemetryForm.h"
#include "support/LocalSatnogsServer.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace plovantis {
namespace {

using test::LocalSatnogsServer;
using test::ServedFrame;
using test::ServerFault;

// kNorad is the satellite the fetches ask for, and kRange and the served frames are laid out in
// minutes from kStart.
constexpr std::int64_t kNorad = 99999;
constexpr std::int64_t kStart = 1797070893;  // 2026-12-12 10:21:33 UTC

// 60 frames of our satellite a minute apart from kStart, 3 of another one between them, and one
// whose frame is not hex.
std::vector<ServedFrame> ServedFrames() {
    std::vector<ServedFrame> frames;
    for (int i = 0; i < 60; ++i) {
        char hex[16];
        // The hex text is a fixed two-byte prefix followed by i as four hex digits, so frame i
        // decodes to {0x86, 0xA2, 0x00, i}, as ExpectTheRange checks.
        std::snprintf(hex, sizeof hex, "86A2%04X", i);
        // Served times use the second argument true, while fetched frames are compared against the
        // call without it, so the fetch must turn one form into the other. Odd minutes get one
        // observer and even minutes the other.
        frames.push_back({TimeTextFromSeconds(kStart + 60 * i, true), hex,
                          i % 2 ? "Station_2214-JN58td" : "DL1ABC-JO50", kNorad});
    }
    for (int i = 0; i < 3; ++i) {
        // These carry another NORAD ID at minutes 0 to 2 plus one second, before kRange begins at
        // minute 5, so the count of 55 leaves room for none of them.
        frames.push_back({TimeTextFromSeconds(kStart + 60 * i + 1, true), "AAAA", "X", 12345});
    }
    return frames;
}

// Keeps every page handed to it and every retry reason. With failAt set to n > 0, it refuses the
// nth page and hands back a problem text, so a test can see the fetch stop on a page its archive
// refuses.
class CollectingSink final : public FetchSink {
  public:
    bool take(const std::vector<FetchedFrame>& page, std::string& problem) override {
        // pages counts only while failAt is set, because && skips the increment when failAt is 0.
        if (failAt > 0 && ++pages == failAt) {
            problem = "the archive is full";
            return false;
        }
        frames.insert(frames.end(), page.begin(), page.end());
        return true;
    }
    // The wait length is ignored; the tests count only the reasons.
    void retrying(const std::string& reason, double) override { reasons.push_back(reason); }
    // Pages are appended in the order they are taken, so the order matches the fetch's order.
    std::vector<FetchedFrame> frames;
    std::vector<std::string> reasons;
    int failAt = 0;
    int pages = 0;
};

// Points a fetch at the local server with retry waits of 10 to 50 ms, so retried pages cost the
// tests little time.
SatnogsSettings Settings(const LocalSatnogsServer& server) {
    SatnogsSettings settings;
    settings.noradId = kNorad;
    settings.url = server.url();
    settings.retryMinSeconds = 0.01;
    settings.retryMaxSeconds = 0.05;
    settings.fetchIntervalSeconds = 0;  // the pacing's own test paces
    return settings;
}

// Frames 5 to 59: 55 frames, three pages of 25.
const FetchRange kRange{kStart + 5 * 60, kStart + 59 * 60};

// Frames come newest first, so index k holds minute 59 - k: k = 0 is minute 59 and k = 54 is
// minute 5, the start of the range.
void ExpectTheRange(const std::vector<FetchedFrame>& frames) {
    ASSERT_EQ(frames.size(), 55u);
    for (int k = 0; k < 55; ++k) {
        const int i = 59 - k;  // newest first
        const FetchedFrame& frame = frames[static_cast<std::size_t>(k)];
        EXPECT_EQ(frame.time, TimeTextFromSeconds(kStart + 60 * i)) << k;
        // i stays below 60, so it fits the single last byte.
        EXPECT_EQ(frame.frame,
                  (std::vector<std::uint8_t>{0x86, 0xA2, 0x00, static_cast<std::uint8_t>(i)}))
            << k;
        EXPECT_EQ(frame.observer, i % 2 ? "Station_2214-JN58td" : "DL1ABC-JO50") << k;
    }
}

// With the parameter true the server pages as a plain list, and with false it pages by next links;
// both must yield the same frames.
class FetchPaging : public testing::TestWithParam<bool> {};

TEST_P(FetchPaging, FollowsThePagesToTheEndWithTheTokenOnEach) {
    // Each test starts its own local server, so requests, faults and counts never carry over
    // between tests.
    LocalSatnogsServer server;
    server.setToken("s3cr3t");
    server.setFrames(ServedFrames());
    server.setPlainListPaging(GetParam());
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "s3cr3t", kRange, sink, stop);
    EXPECT_TRUE(result.complete) << result.problem;
    // 55 frames in pages of 25 make pages of 25, 25 and 5.
    EXPECT_EQ(result.pages, 3);
    EXPECT_EQ(result.frames, 55);
    EXPECT_EQ(result.oldest, TimeTextFromSeconds(kStart + 5 * 60));
    ExpectTheRange(sink.frames);
    const auto targets = server.targets();
    // The plain list is asked once more and answers 404 past its end.
    ASSERT_EQ(targets.size(), GetParam() ? 4u : 3u);
    // The first request names only the satellite and the range, with colons percent-encoded as
    // %3A; start and end are minutes 5 and 59 after kStart.
    EXPECT_EQ(targets[0],
              "/api/telemetry/?satellite=99999&start=2026-12-12T10%3A26%3A33Z"
              "&end=2026-12-12T11%3A20%3A33Z");
    EXPECT_NE(targets[1].find("page=2"), std::string::npos) << targets[1];
    EXPECT_NE(targets[2].find("page=3"), std::string::npos) << targets[2];
    // Every request, later pages included, carried the token in the Token scheme.
    for (const std::string& auth : server.authorizations()) EXPECT_EQ(auth, "Token s3cr3t");
}

// The faults apply in order to the next requests. Page 1 is served, then page 2 fails three times
// in a row with three different faults before it succeeds, and each failure reaches the sink as
// one retry reason.
TEST_P(FetchPaging, AFailingPageInTheMiddleIsAskedAgain) {
    LocalSatnogsServer server;
    server.setFrames(ServedFrames());
    server.setPlainListPaging(GetParam());
    // A Retry-After of 0 keeps the 429 from slowing the test.
    server.setRetryAfter("0");
    server.failNext({ServerFault::kNone, ServerFault::kUnavailable, ServerFault::kCloseBeforeAnswer,
                     ServerFault::kTooManyRequests});
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_TRUE(result.complete) << result.problem;
    EXPECT_EQ(sink.reasons.size(), 3u);
    ExpectTheRange(sink.frames);
}

INSTANTIATE_TEST_SUITE_P(NextLinksAndPlainLists, FetchPaging, testing::Values(false, true));

TEST(Fetch, GivesUpAfterTenFailuresInARowAndSaysWhereItStopped) {
    LocalSatnogsServer server;
    server.setFrames(ServedFrames());
    std::vector<ServerFault> faults{ServerFault::kNone};
    // One good page follows as many 503s as the fetch will try page 2, so page 2 never succeeds
    // and the request count is the good page plus those failures.
    faults.insert(faults.end(), kFetchRetries + 1, ServerFault::kUnavailable);
    server.failNext(faults);
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(sink.frames.size(), 25u) << "the first page is kept";
    EXPECT_EQ(server.requestCount(), 1 + kFetchRetries + 1);
    // The problem counts the one page kept and the span its 25 frames cover. Pages run newest
    // first, so that span is minutes 35 to 59 after kStart.
    EXPECT_EQ(result.problem,
              "page 2 failed 11 times in a row: HTTP 503: <h1>Server Error (503)</h1>; stopped "
              "after 1 page (25 frames, from 2026-12-12 10:56:33 to 2026-12-12 11:20:33 of the "
              "range)");
}

TEST(Fetch, ABadTokenIsNamedNeverShown) {
    LocalSatnogsServer server;
    server.setToken("the-right-one");
    server.setFrames(ServedFrames());
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "wrong-secret-value", kRange, sink, stop);
    // A 401 ends the fetch on its first request, and the problem names the token without quoting
    // it.
    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(server.requestCount(), 1) << "a refused token is not asked again";
    EXPECT_NE(result.problem.find("API token (HTTP 401)"), std::string::npos) << result.problem;
    EXPECT_EQ(result.problem.find("wrong-secret-value"), std::string::npos);
}

TEST(Fetch, TheTokenGoesOnlyToTheConfiguredOriginOverHttpsOrLoopback) {
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    CollectingSink sink;
    SatnogsSettings plain;
    plain.noradId = kNorad;
    plain.url = "http://db.example.org";
    // A plain http URL to a non-loopback host is refused before any request is made. rfind at
    // position 0 checks that the problem begins with the https rule.
    const FetchResult refused = FetchSatnogsFrames(*http, plain, "tok", kRange, sink, stop);
    EXPECT_FALSE(refused.complete);
    EXPECT_EQ(refused.problem.rfind("the API token is sent only over https://", 0), 0u)
        << refused.problem;

    // https to a remote host passes, and loopback given by IPv4 address, IPv6 address or the
    // localhost name passes over plain http.
    for (const char* url :
         {"https://db.satnogs.org", "http://127.0.0.1:1", "http://[::1]:8", "http://localhost"}) {
        EXPECT_TRUE(TokenMayGoTo(url)) << url;
    }
    // Plain http to a remote host is refused, a name that merely begins with a loopback address is
    // not loopback, and a scheme other than http or https is refused.
    for (const char* url : {"http://db.satnogs.org", "http://127.0.0.1.nip.io", "ftp://x"}) {
        EXPECT_FALSE(TokenMayGoTo(url)) << url;
    }

    // The server's "next" links name 127.0.0.1; asked as localhost, they are another origin.
    LocalSatnogsServer server;
    server.setFrames(ServedFrames());
    SatnogsSettings named = Settings(server);
    named.url = "http://localhost:" + std::to_string(server.port());
    const FetchResult stopped = FetchSatnogsFrames(*http, named, "test-token", kRange, sink, stop);
    EXPECT_FALSE(stopped.complete);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_NE(stopped.problem.find("at another address"), std::string::npos) << stopped.problem;
}

TEST(Fetch, WhatTheArchiveCannotTakeStopsTheFetch) {
    LocalSatnogsServer server;
    std::vector<ServedFrame> frames = ServedFrames();
    // An extra result at minute 58 plus one second, inside the range, whose hex text holds a
    // character that is not a hex digit.
    frames.push_back({TimeTextFromSeconds(kStart + 58 * 60 + 1, true), "86A2X0", "Y", kNorad});
    server.setFrames(frames);
    CollectingSink sink;
    // The sink refuses the second page, so the fetch stops with the sink's text followed by a
    // count of the pages kept.
    sink.failAt = 2;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_FALSE(result.complete);
    // Minute 58 lies among the 25 newest results, so the first page counts it before the sink
    // refuses page 2.
    EXPECT_EQ(result.unreadable, 1) << "a result without a hex frame is skipped and counted";
    EXPECT_EQ(result.problem.rfind("the archive is full; stopped after 1 page", 0), 0u)
        << result.problem;
}

// One result of a page as the database writes it.
std::string ResultJson(const std::string& frame, const std::string& timestamp,
                       const std::string& observerJson) {
    // observerJson goes in unquoted, so callers pass a JSON string with its own quotes, or null.
    return R"({"frame":")" + frame + R"(","timestamp":")" + timestamp + R"(","observer":)" +
           observerJson + "}";
}

// An empty next becomes JSON null, which ends next-link paging; any other text is quoted as it is,
// without escaping.
std::string PagedJson(const std::string& next, const std::string& results) {
    return R"({"next":)" + (next.empty() ? std::string("null") : "\"" + next + "\"") +
           R"(,"previous":null,"results":[)" + results + "]}";
}

// Servers that would never let a fetch end: each one would go on for ever if followed; after
// 50 pages the maker ends its paging so that a fetch that does not stop by itself still ends.
struct EndlessServer {
    const char* name;
    // plainList chooses what the maker sends after 50 calls: an empty array in that case,
    // otherwise an empty paged object.
    bool plainList;
    std::function<std::string(int call, const std::string& self)> page;  // call: 1, 2, ...
    const char* why;                                                     // in the problem
};

std::string AtMinute(int minute) {
    return TimeTextFromSeconds(kStart + 60 * minute, true);
}

// Cuts self at &page= and appends the new number. With no &page=, find gives npos and substr keeps
// all of self, so page 2's link extends page 1's target.
std::string NextPage(const std::string& self, int page) {
    const auto at = self.find("&page=");
    return self.substr(0, at) + "&page=" + std::to_string(page);
}

const EndlessServer kEndlessServers[] = {
    {"next is the page itself", false,
     [](int, const std::string& self) {
         // Every answer links to itself, so the second request would repeat a target already
         // asked.
         return PagedJson(self, ResultJson("86A20001", AtMinute(50), R"("S")"));
     },
     "already asked"},
    {"next is the page itself, each time older", false,
     [](int call, const std::string& self) {
         // The self link stays the same while the frame gets a minute older on each call, so newer
         // data does not hide the repeated target.
         return PagedJson(self, ResultJson("86A20001", AtMinute(50 - call), R"("S")"));
     },
     "already asked"},
    {"a new next each time, the same frames", false,
     [](int page, const std::string& self) {
         // The page number in next grows, but both frames stay at minutes 50 and 40, so the second
         // page brings nothing older than the first.
         return PagedJson(NextPage(self, page + 1),
                          ResultJson("86A20001", AtMinute(50), R"("S")") + "," +
                              ResultJson("86A20002", AtMinute(40), R"("S")"));
     },
     "nothing older"},
    {"a new next each time, empty pages", false,
     [](int page, const std::string& self) {
         // The first page holds one frame; every page after it is empty but still links onward.
         return page == 1
                    ? PagedJson(NextPage(self, 2), ResultJson("86A20001", AtMinute(50), R"("S")"))
                    : PagedJson(NextPage(self, page + 1), "");
     },
     "nothing older"},
    {"a plain list that never ends", true,
     [](int, const std::string&) {
         // A plain list with the same single frame on every call, so no page moves further back in
         // time.
         return "[" + ResultJson("86A20001", AtMinute(50), R"("S")") + "]";
     },
     "nothing older"},
};

// gtest prints a parameter through a PrintTo overload, so a failure names the case instead of
// dumping the struct's bytes.
void PrintTo(const EndlessServer& server, std::ostream* out) {
    *out << server.name;
}

class EndlessPaging : public testing::TestWithParam<EndlessServer> {};

TEST_P(EndlessPaging, StopsAndSaysWhy) {
    const EndlessServer& endless = GetParam();
    LocalSatnogsServer server;
    int calls = 0;
    server.setPageMaker([&endless, &calls](int, const std::string& self) {
        // After 50 calls the maker ends the paging, so a fetch that never stops by itself still
        // finishes and then fails the expectations below.
        if (++calls > 50) return endless.plainList ? std::string("[]") : PagedJson("", "");
        return endless.page(calls, self);
    });
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_FALSE(result.complete);
    // At most three requests: the fetch must notice the repeat, or the lack of progress, by its
    // second or third page.
    EXPECT_LE(server.requestCount(), 3);
    EXPECT_FALSE(sink.frames.empty()) << "what came before is kept";
    EXPECT_NE(result.problem.find(endless.why), std::string::npos) << result.problem;
}

INSTANTIATE_TEST_SUITE_P(Servers, EndlessPaging, testing::ValuesIn(kEndlessServers),
                         [](const auto& info) {
                             // Test names keep only the letters and digits of each case's name,
                             // since gtest accepts only alphanumerics and underscores in them.
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             }
                             return name;
                         });

TEST(Fetch, APageNestedWithoutEndStopsTheFetchWithAReason) {
    LocalSatnogsServer server;
    // A result with a field nested a million levels deep, and one nested a few levels (ignored).
    const std::string deep = std::string(1 << 20, '[') + std::string(1 << 20, ']');
    const std::string shallow = R"({"a":[{"b":[[1,{"c":null}]]}]})";
    // Page 1 carries the shallow extra field and links to page 2, and page 2, the last page,
    // carries the deep one; the frame's minute drops by one per page, so page 2 is older.
    server.setPageMaker([&](int page, const std::string& self) {
        const std::string result = ResultJson("86A20001", AtMinute(50 - page), R"("S")");
        if (page == 1) {
            return PagedJson(NextPage(self, 2),
                             result.substr(0, result.size() - 1) + R"(,"extra":)" + shallow + "}");
        }
        return PagedJson("", result.substr(0, result.size() - 1) + R"(,"extra":)" + deep + "}");
    });
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_FALSE(result.complete);
    ASSERT_EQ(sink.frames.size(), 1u) << "the first page's deeper fields are ignored";
    // The problem names page 2, the page whose parse failed, while page 1's frame stays in the
    // sink.
    EXPECT_NE(result.problem.find("page 2"), std::string::npos) << result.problem;
    EXPECT_NE(result.problem.find("nested deeper than"), std::string::npos) << result.problem;
}

TEST(Fetch, ObserversAreNamedAndLimitedAndTimesAreMadeUtc) {
    LocalSatnogsServer server;
    // 100 two-byte UTF-8 characters, 200 bytes in all.
    const std::string accented = [] {
        std::string text;
        for (int i = 0; i < 100; ++i) text += "\xC3\xA9";  // é
        return text;
    }();
    // 10:00:03+05:00 becomes 05:00:03 and 00:30:00-02:30 becomes 03:00:00. Fractions such as
    // .999999 are cut rather than rounded, the basic form with a comma fraction is read, and
    // second 61 gives no time. The third result has no observer field at all.
    const std::string results =
        ResultJson("86A20001", "2026-12-12T10:00:03+05:00", "null") + "," +
        ResultJson("86A20002", "2026-12-12T10:00:03.999999Z", R"("a\nb\u001b[31mred")") + "," +
        R"({"frame":"86A20003","timestamp":"2026-12-12T00:30:00-02:30"},)" +
        ResultJson("86A20004", "20261212T100003,5+0100", "\"" + std::string(100000, 'x') + "\"") +
        "," + ResultJson("86A20005", "2026-12-12 10:00:03", R"("")") + "," +
        ResultJson("86A20006", "2026-12-12T10:00:03.5-00:00", "\"" + accented + "\"") + "," +
        ResultJson("86A20007", "2026-12-12T10:00:61Z", R"("S")");
    // One page with a null next, so all seven results arrive in a single take.
    server.setPageMaker([&](int, const std::string&) { return PagedJson("", results); });
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_TRUE(result.complete) << result.problem;
    // A null observer, a missing field and an empty string all become kNoObserverStation. JSON
    // escapes are decoded but the control characters they give are kept. Long names are cut to
    // kStationNameLimit characters; the accented one is cut at two bytes each, so no character is
    // split.
    const struct {
        const char* time;
        std::string observer;
    } expected[] = {
        {"2026-12-12 05:00:03", kNoObserverStation},
        {"2026-12-12 10:00:03", "a\nb\x1b[31mred"},
        {"2026-12-12 03:00:00", kNoObserverStation},
        {"2026-12-12 09:00:03", std::string(kStationNameLimit, 'x')},
        {"2026-12-12 10:00:03", kNoObserverStation},
        {"2026-12-12 10:00:03", accented.substr(0, 2 * kStationNameLimit)},
        {"", "S"},  // no such time: kept without one, skipped when archived
    };
    ASSERT_EQ(sink.frames.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(sink.frames[i].time, expected[i].time) << i;
        EXPECT_EQ(sink.frames[i].observer, expected[i].observer) << i;
    }
}

TEST(Fetch, Iso8601TimesInEveryFormTheServerMaySend) {
    // A missing seconds field reads as 0, so 10:21Z gives kStart - 33, and +14:00 carries the time
    // back across midnight to kStart. A time before 1970 gives a negative count. February 29 is
    // read only in a leap year, and hour 24, month 13, an offset of 25 hours, trailing text, a
    // bare decimal point and a date alone give nullopt.
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"2026-12-12T10:21:33Z", kStart},
        {"2026-12-12T10:21:33", kStart},
        {"2026-12-12 10:21:33", kStart},
        {"2026-12-12T10:21:33.123456Z", kStart},
        {"2026-12-12T10:21:33,9z", kStart},
        {"2026-12-12T15:21:33+05:00", kStart},
        {"2026-12-12T15:21:33+0500", kStart},
        {"2026-12-12T15:21:33+05", kStart},
        {"2026-12-12T07:51:33.5-02:30", kStart},
        {"20261212T102133Z", kStart},
        {"2026-12-13T00:21:33+14:00", kStart},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"1969-12-31T23:59:59Z", -1},
        {"2026-12-12T10:21Z", kStart - 33},
        {"2026-02-29T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-12T24:00:00Z", std::nullopt},
        {"2026-12-12T10:21:33+25:00", std::nullopt},
        {"2026-12-12T10:21:33Zjunk", std::nullopt},
        {"2026-12-12T10:21:33.Z", std::nullopt},
        {"2026-12-12", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(UtcSecondsOfIso8601(c.text), c.seconds) << c.text;
}

struct PacingCase {
    const char* name;
    // Seconds the fetch waits between page starts; 0 means no pacing.
    double interval;
    bool throttled;  // the server answered 429 on the way
};

// The test's minute is 2 s: 6 pages per 2 s, so pages 0.35 s apart (six take 2.1 s) are never
// throttled, as 10.5 s apart are not by the database's 60 s.
TEST(FetchPacing, PagesStartAtLeastTheIntervalApartAndAreNeverThrottled) {
    const PacingCase cases[] = {
        {"paced", 0.35, false},
        // Without the pacing the throttle shows, and its Retry-After is waited out.
        {"unpaced", 0, true},
    };
    for (const PacingCase& c : cases) {
        LocalSatnogsServer server;
        // The server throttles as the database does, with its minute shortened to 2 s.
        server.throttleAsTheDatabase(2.0);
        server.setFrames(ServedFrames());
        server.setPageSize(5);  // 11 pages
        SatnogsSettings settings = Settings(server);
        settings.fetchIntervalSeconds = c.interval;
        CollectingSink sink;
        StopSignal stop;
        const auto http = MakeSystemHttpTransport();
        const FetchResult result =
            FetchSatnogsFrames(*http, settings, "test-token", kRange, sink, stop);
        EXPECT_TRUE(result.complete) << c.name << ": " << result.problem;
        ExpectTheRange(sink.frames);
        const std::vector<int> statuses = server.statuses();
        // Whether any answer was a 429 must match whether the case expects throttling.
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429) > 0, c.throttled) << c.name;
        if (c.throttled) {
            // The first retry reason comes from the throttle, which shows the fetch waited out
            // Retry-After rather than failing.
            EXPECT_NE(sink.reasons.at(0).find("asks to wait (HTTP 429, Retry-After"),
                      std::string::npos)
                << sink.reasons.at(0);
            // Arrival gaps are checked only in the paced case.
            continue;
        }
        const auto arrivals = server.arrivals();
        // Exactly 11 arrivals: each page was asked once, and none was refused and asked again.
        ASSERT_EQ(arrivals.size(), 11u) << c.name;
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
            const std::chrono::duration<double> gap = arrivals[i] - arrivals[i - 1];
            // What the server sees: the client's starts are the interval apart, but a request
            // may reach the server late by the transport's own delay (tens of ms under wine on
            // a busy machine). Unpaced pages come milliseconds apart; no 429 is checked above.
            EXPECT_GE(gap.count(), c.interval / 2) << c.name << " page " << i + 1;
        }
    }
}

// A 429 with Retry-After all the same: waited out, and the pacing counts from the page asked
// again, not from the refused one.
TEST(FetchPacing, A429IsWaitedOutAndThePacingStartsAgainFromTheRetriedPage) {
    LocalSatnogsServer server;
    server.setFrames(ServedFrames());
    // A Retry-After of 1 s is longer than the 0.35 s interval, so the gap before the retried page
    // tells the two waits apart.
    server.setRetryAfter("1");
    // Page 1 passes, and the first request for page 2 is refused with a 429.
    server.failNext({ServerFault::kNone, ServerFault::kTooManyRequests});
    SatnogsSettings settings = Settings(server);
    settings.fetchIntervalSeconds = 0.35;
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, settings, "test-token", kRange, sink, stop);
    EXPECT_TRUE(result.complete) << result.problem;
    ExpectTheRange(sink.frames);
    const auto arrivals = server.arrivals();
    ASSERT_EQ(arrivals.size(), 4u);  // page 1, page 2 refused, page 2, page 3
    // seconds(i) is the gap between arrivals i - 1 and i: 1 runs from page 1 to the refused page
    // 2, 2 is the wait until its retry, and 3 runs from that retry to page 3.
    const auto seconds = [&arrivals](std::size_t i) {
        return std::chrono::duration<double>(arrivals[i] - arrivals[i - 1]).count();
    };
    // Arrivals at the server, which may lag the client's starts by the transport's delay: the
    // bounds leave room for it and still tell pacing (0.35 s) from none and from Retry-After.
    EXPECT_GE(seconds(1), 0.2);
    EXPECT_GE(seconds(2), 0.85) << "Retry-After: 1";
    EXPECT_GE(seconds(3), 0.2) << "paced from the page asked again";
    // Only the 429 produced a retry reason, with the wait taken from Retry-After.
    ASSERT_EQ(sink.reasons.size(), 1u);
    EXPECT_EQ(sink.reasons[0], "the SatNOGS database asks to wait (HTTP 429, Retry-After 1 s)");
}

struct RefusalCase {
    const char* name;
    std::function<void(LocalSatnogsServer&)> setUp;
    // setUp makes the server refuse in its own way.
    std::vector<std::string> said;  // in the problem, each
};

// Each stops the fetch at once: asking again would not help (or would count against a limit).
TEST(Fetch, RefusalsThatNoRetryMendStopAtOnceSayingWhatToDo) {
    const RefusalCase cases[] = {
        {"the daily limit of a flagged satellite",
         [](LocalSatnogsServer& server) { server.setDailyLimited({kNorad}); },
         {"HTTP 429 without Retry-After", "one a day", "try again after"}},
        {"an unknown NORAD ID",
         [](LocalSatnogsServer& server) { server.setKnownSatellites({12345}); },
         {"does not know the NORAD ID 99999", "(HTTP 404)", "NORAD_ID"}},
        {"a redirect",
         [](LocalSatnogsServer& server) {
             server.setRedirect(301, "https://db.satnogs.org/api/telemetry/?satellite=99999");
         },
         {"HTTP 301", "https://db.satnogs.org/api/telemetry/?satellite=99999", "not followed",
          "SATNOGS_URL"}},
    };
    for (const RefusalCase& c : cases) {
        LocalSatnogsServer server;
        server.setFrames(ServedFrames());
        // setUp is applied after the frames are set, so the refusal comes in place of frames that
        // would otherwise be served.
        c.setUp(server);
        CollectingSink sink;
        StopSignal stop;
        const auto http = MakeSystemHttpTransport();
        int asked = 0;
        // The daily case first spends the day's one list on minutes 55 to 59, so the second fetch
        // meets the limit; asked then counts that first fetch's requests and stays 0 in the other
        // cases.
        if (std::string_view(c.name).find("daily") != std::string_view::npos) {
            // The day's one list goes through.
            const FetchRange lastMinutes{kStart + 55 * 60, kStart + 59 * 60};
            EXPECT_TRUE(
                FetchSatnogsFrames(*http, Settings(server), "test-token", lastMinutes, sink, stop)
                    .complete);
            asked = server.requestCount();
        }
        const FetchResult result =
            FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
        EXPECT_FALSE(result.complete) << c.name;
        // Exactly one request more than before, so the refusal is never retried.
        EXPECT_EQ(server.requestCount(), asked + 1) << c.name << ": never asked again";
        EXPECT_TRUE(sink.reasons.empty()) << c.name;
        for (const std::string& text : c.said) {
            EXPECT_NE(result.problem.find(text), std::string::npos)
                << c.name << ": " << result.problem;
        }
    }
}

// A server behind a proxy that speaks https for it writes its links with http://.
class LinkServer final : public HttpTransport {
  public:
    HttpResponse send(const HttpRequest& request) override {
        asked.push_back(request.url);
        HttpResponse response;
        response.status = 200;
        const std::string page2 = "db.example.org:8443/api/telemetry/?satellite=99999&page=2";
        if (asked.size() == 1) {
            response.body = R"({"next": "http://)" + page2 + R"(", "results": [{"frame": "86A2",
                "timestamp": "2026-12-12T11:00:00Z", "observer": "A"}]})";
        } else {
            response.body = R"({"next": null, "results": [{"frame": "86A3",
                "timestamp": "2026-12-12T10:59:00Z", "observer": "A"}]})";
        }
        return response;
    }
    std::vector<std::string> asked;
};

TEST(Fetch, ANextLinkWithHttpForOurHttpsHostAndPortIsAskedOverHttps) {
    // The link names port 8443, so the first URL matches its host and port, and the second differs
    // only in port.
    const char* const urls[] = {"https://db.example.org:8443", "https://db.example.org:443"};
    for (const char* url : urls) {
        LinkServer server;
        SatnogsSettings settings;
        settings.noradId = kNorad;
        settings.url = url;
        settings.fetchIntervalSeconds = 0;
        CollectingSink sink;
        StopSignal stop;
        // LinkServer is itself the transport, so no socket is opened.
        const FetchResult result = FetchSatnogsFrames(server, settings, "tok", kRange, sink, stop);
        if (std::string_view(url).ends_with(":8443")) {
            EXPECT_TRUE(result.complete) << result.problem;
            ASSERT_EQ(server.asked.size(), 2u);
            // The second request is the link with its scheme changed to https and nothing else.
            EXPECT_EQ(server.asked[1],
                      "https://db.example.org:8443/api/telemetry/?satellite=99999&page=2");
        } else {
            // Another port is another server: not asked.
            EXPECT_FALSE(result.complete);
            EXPECT_EQ(server.asked.size(), 1u);
            EXPECT_NE(result.problem.find("at another address"), std::string::npos)
                << result.problem;
        }
    }
}

TEST(Fetch, HexTextWithBlanksAndLineEndsIsReadWithoutThem) {
    LocalSatnogsServer server;
    // Whitespace of each of these kinds is removed between digits, so the first two frames decode
    // to four bytes each, and the other two are counted and never reach the sink.
    server.setFrames({
        {TimeTextFromSeconds(kStart + 600, true), " 86A2 0001\n", "A", kNorad},
        {TimeTextFromSeconds(kStart + 540, true), "86\tA2\r\n00 02", "A", kNorad},
        {TimeTextFromSeconds(kStart + 480, true), "86A2 000", "A", kNorad},  // odd: unreadable
        {TimeTextFromSeconds(kStart + 420, true), " \n ", "A", kNorad},      // nothing: unreadable
    });
    CollectingSink sink;
    StopSignal stop;
    const auto http = MakeSystemHttpTransport();
    const FetchResult result =
        FetchSatnogsFrames(*http, Settings(server), "test-token", kRange, sink, stop);
    EXPECT_TRUE(result.complete) << result.problem;
    EXPECT_EQ(result.unreadable, 2);
    ASSERT_EQ(sink.frames.size(), 2u);
    // Newest first: the frame at minute 10 comes before the one at minute 9.
    EXPECT_EQ(sink.frames[0].frame, (std::vector<std::uint8_t>{0x86, 0xA2, 0x00, 0x01}));
    EXPECT_EQ(sink.frames[1].frame, (std::vector<std::uint8_t>{0x86, 0xA2, 0x00, 0x02}));
}

TEST(Fetch, TheTimeLeftFollowsThePartOfTheRangeDone) {
    const FetchRange range{0, 1000};
    // With no oldest time yet, or an oldest time at the range's end, no part of the range is done
    // and no estimate is given.
    EXPECT_EQ(FetchSecondsLeft(range, "", 10), std::nullopt);
    EXPECT_EQ(FetchSecondsLeft(range, TimeTextFromSeconds(1000), 10), std::nullopt);
    // Fetching runs from the end backwards: with the oldest at 750 of 0 to 1000, 250 is done and
    // 750 is left, so 10 s spent gives 10 × 750 / 250 = 30 s.
    EXPECT_DOUBLE_EQ(*FetchSecondsLeft(range, TimeTextFromSeconds(750), 10), 30);
    EXPECT_DOUBLE_EQ(*FetchSecondsLeft(range, TimeTextFromSeconds(0), 10), 0);
    // 42 s stays in seconds, 600 s becomes 10 min, and 3 × 3600 + 5 × 60 = 11100 s becomes 3 h 5
    // min.
    EXPECT_EQ(TimeLeftText(42), "about 42 s left");
    EXPECT_EQ(TimeLeftText(600), "about 10 min left");
    EXPECT_EQ(TimeLeftText(3 * 3600 + 5 * 60), "about 3 h 5 min left");
}

TEST(SatnogsToken, FromTheVariableElseFromAPrivateFile) {
    test::TempDir dir;
    const std::string path = dir.file("satnogs-token");
    // Writes the content and, outside Windows, sets the file's permission bits; on Windows the
    // mode goes unused.
    const auto write = [&path](const char* content, int mode) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fputs(content, file);
        std::fclose(file);
#ifndef _WIN32
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
#else
        (void)mode;
#endif
    };
    // The variable's value is trimmed of surrounding blanks, and a value with a blank inside gives
    // no token.
    EXPECT_EQ(FindSatnogsToken("  abc123\n", path).token, "abc123");
    EXPECT_FALSE(FindSatnogsToken("two words", path).token);

    // With neither a variable nor a file, the problem names both places to look.
    const TokenLookup missing = FindSatnogsToken(nullptr, path);
    EXPECT_FALSE(missing.token);
    EXPECT_NE(missing.problem.find("PLOVANTIS_SATNOGS_TOKEN"), std::string::npos);
    EXPECT_NE(missing.problem.find(path), std::string::npos);

    write("file-token\n", 0600);
    EXPECT_EQ(FindSatnogsToken(nullptr, path).token, "file-token");
    EXPECT_EQ(FindSatnogsToken("", path).token, "file-token") << "an empty variable is unset";
    // A set variable comes before the file.
    EXPECT_EQ(FindSatnogsToken("from-env", path).token, "from-env");
#ifndef _WIN32
    // Each mode lets the group, others, or both read the file, and each is refused without the
    // problem quoting the file's content.
    for (const int mode : {0644, 0640, 0604}) {
        write("file-token\n", mode);
        const TokenLookup refused = FindSatnogsToken(nullptr, path);
        EXPECT_FALSE(refused.token) << std::oct << mode;
        EXPECT_NE(refused.problem.find("others than its owner can read it"), std::string::npos)
            << refused.problem;
        EXPECT_EQ(refused.problem.find("file-token"), std::string::npos);
    }
#endif
    // A file holding only a line end gives no token, and neither does a path that names a folder.
    write("\n", 0600);
    EXPECT_FALSE(FindSatnogsToken(nullptr, path).token);
    EXPECT_FALSE(FindSatnogsToken(nullptr, dir.file("")).token) << "a folder";
}

}  // namespace
}  // namespace plovantis
