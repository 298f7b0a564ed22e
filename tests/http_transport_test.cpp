// The platform's HTTP transport (libcurl, or WinHTTP on Windows) against the local server: what a
// request carries, and how each way of not getting an answer is told apart, since the upload and
// the fetch decide on it whether to ask again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "network/Http.h"
#include "support/LocalKissServer.h"
#include "support/LocalSatnogsServer.h"

namespace plovantis {
namespace {

using test::LocalSatnogsServer;
using test::ServerFault;

// Every upload test sends through this request. Both time-outs are 5 s, so a server that stalls
// fails the test within seconds instead of hanging it. A test that needs a shorter limit
// overwrites the field on the returned copy, as the slow case below does with 0.5 s.
HttpRequest Post(const LocalSatnogsServer& server, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = server.url() + "/api/telemetry/";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
    request.connectTimeoutSeconds = 5;
    request.transferTimeoutSeconds = 5;
    return request;
}

TEST(HttpTransport, PostCarriesTheBodyByteForByteAndGetsTheStatus) {
    LocalSatnogsServer server;
    const auto http = MakeSystemHttpTransport();
    // The body carries percent-escapes such as %26 and %3A. The server must receive exactly these
    // bytes, so the transport may not re-encode the body, while the server's own form parsing
    // decodes "A%26B" to the "A&B" checked at the end.
    const std::string body =
        "noradID=99999&source=A%26B&timestamp=2026-12-12T10%3A21%3A33.000Z&frame=86A2&"
        "latitude=1.00000N&longitude=2.00000E";
    const HttpResponse response = http->send(Post(server, body));
    // answered() is asserted before the status so that a transport failure prints response.error
    // rather than a confusing status mismatch.
    ASSERT_TRUE(response.answered()) << response.error;
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "");
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0].body, body);
    EXPECT_EQ(server.uploads()[0].fields.at("source"), "A&B");
}

TEST(HttpTransport, GetSendsItsHeadersAndReadsTheAnswersHeadersAndBody) {
    LocalSatnogsServer server;
    // The token given to the server matches the Authorization header sent below, so the 200 shows
    // the header arrived as written.
    server.setToken("abc123");
    const auto http = MakeSystemHttpTransport();
    HttpRequest request;
    request.url = server.url() + "/api/telemetry/?satellite=1";
    request.headers.emplace_back("Authorization", "Token abc123");
    const HttpResponse page = http->send(request);
    ASSERT_TRUE(page.answered()) << page.error;
    EXPECT_EQ(page.status, 200);
    // The header is looked up in lowercase here and as "Retry-After" below, so header() is
    // exercised with names in both spellings.
    EXPECT_EQ(page.header("content-type").value_or(""), "application/json");
    EXPECT_EQ(page.body, R"({"next":null,"previous":null,"results":[]})");

    // failNext affects only the next request. The same request object is sent again, so the
    // injected 429 and its Retry-After of 7 are the only difference between the two answers.
    server.failNext({ServerFault::kTooManyRequests});
    server.setRetryAfter("7");
    const HttpResponse throttled = http->send(request);
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.header("Retry-After").value_or(""), "7");
    // A header the answer lacks gives an empty optional, not an empty string, so a caller can tell
    // absent from empty.
    EXPECT_FALSE(throttled.header("X-Not-There"));
}

TEST(HttpTransport, EachWayOfGettingNoAnswerIsToldApart) {
    LocalSatnogsServer server;
    // With the server's delay at 3 s and the request's transfer limit at 0.5 s, the time-out must
    // fire first. The elapsed check under 3 s proves the transport did not simply wait for the
    // late reply.
    server.setSlowSeconds(3);
    const auto http = MakeSystemHttpTransport();

    // Each way of getting no answer must map to its own HttpFailure. A connection closed before
    // any answer is kBroken, and it must stay distinct from the kTimedOut, kRefused and kBadUrl
    // cases that follow.
    server.failNext({ServerFault::kCloseBeforeAnswer});
    EXPECT_EQ(http->send(Post(server, "noradID=1&latitude=1&longitude=1")).failure,
              HttpFailure::kBroken);

    server.failNext({ServerFault::kSlowAnswer});
    HttpRequest slow = Post(server, "noradID=1&latitude=1&longitude=1");
    slow.transferTimeoutSeconds = 0.5;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http->send(slow).failure, HttpFailure::kTimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    HttpRequest nobody;
    // No one listens on the port that FreeLoopbackPort returns, so the connection is refused
    // outright rather than left to time out.
    nobody.url = "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/";
    EXPECT_EQ(http->send(nobody).failure, HttpFailure::kRefused);

    HttpRequest notHttp;
    // A scheme other than http or https must come back as kBadUrl, kept apart from a refused
    // connection.
    notHttp.url = "ftp://127.0.0.1/";
    EXPECT_EQ(http->send(notHttp).failure, HttpFailure::kBadUrl);
}

TEST(HttpTransport, ARedirectIsGivenBackNotFollowed) {
    LocalSatnogsServer server;
    // kRedirect makes the server answer 302 instead of storing the upload. A transport that
    // followed it would send a second request, which requestCount() of 1 and the empty uploads
    // list rule out.
    server.failNext({ServerFault::kRedirect});
    const auto http = MakeSystemHttpTransport();
    const HttpResponse response = http->send(Post(server, "noradID=1&latitude=1&longitude=1"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(server.uploads().empty());
}

TEST(HttpTransport, CancelEndsASlowRequestAtOnce) {
    LocalSatnogsServer server;
    // The server would hold its answer for 10 s, and the flag is set after 300 ms. The 5 s bound
    // proves the request ended on the flag, not at its own transfer limit or at the server's
    // answer.
    server.setSlowSeconds(10);
    server.failNext({ServerFault::kSlowAnswer});
    const auto http = MakeSystemHttpTransport();
    std::atomic<bool> cancel{false};
    HttpRequest request = Post(server, "noradID=1&latitude=1&longitude=1");
#ifdef _WIN32
    // WinHTTP's blocking calls under wine do not end when another thread closes the request's
    // handle: there the request ends at its time-out.
    request.transferTimeoutSeconds = 2;
#else
    request.transferTimeoutSeconds = 20;
#endif
    // send is given a pointer to the atomic flag, which the second thread sets while send is still
    // blocked; the flag outlives send because the thread is joined only after send returns.
    request.cancel = &cancel;
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const HttpResponse response = http->send(request);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
#ifdef _WIN32
    // On Windows the request ends at its 2 s time-out, so only the absence of an answer is
    // checked, not kCancelled.
    EXPECT_FALSE(response.answered());
#else
    EXPECT_EQ(response.failure, HttpFailure::kCancelled);
#endif
}

TEST(HttpUrls, OriginAndLoopback) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
    };
    // Scheme and host are expected in lowercase whatever the URL's case. https without a port gets
    // 443, and an IPv6 host comes back without its brackets.
    const Case cases[] = {
        {"https://db.satnogs.org", "https", "db.satnogs.org", 443},
        {"HTTPS://DB.SatNOGS.org/api/telemetry/?x=1", "https", "db.satnogs.org", 443},
        {"http://127.0.0.1:8080/api/", "http", "127.0.0.1", 8080},
        {"http://[::1]:81", "http", "::1", 81},
    };
    for (const Case& c : cases) {
        const auto origin = OriginOf(c.url);
        ASSERT_TRUE(origin) << c.url;
        EXPECT_EQ(origin->scheme, c.scheme) << c.url;
        EXPECT_EQ(origin->host, c.host) << c.url;
        EXPECT_EQ(origin->port, c.port) << c.url;
    }
    // Each of these must be refused: no scheme, an ftp scheme, an empty host, port 0, a
    // non-numeric port, and user information before the host.
    for (const char* bad : {"db.satnogs.org", "ftp://x/", "https://", "http://a:0/", "http://a:x/",
                            "https://user:pw@db.satnogs.org/"}) {
        EXPECT_FALSE(OriginOf(bad)) << bad;
    }
    // Any 127.x.y.z address, localhost in either case, and ::1 count as loopback. A name that
    // merely starts like one, a short address, an octet over 255 or a private address does not.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "::1"}) {
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "127.0.0.1.evil.org", "127.0.0", "10.0.0.1",
                             "localhost.evil.org", "127.0.0.256"}) {
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
    }
}

}  // namespace
}  // namespace plovantis

namespace plovantis {
namespace {

TEST(HttpProxy, ChosenFromTheVariablesAsLibcurlDoesButNeverForThisMachine) {
    struct Case {
        const char* url;
        std::vector<std::pair<const char*, const char*>> variables;
        const char* proxy;     // nullptr: none
        const char* variable;  // the one that named it
    };
    // The cases follow libcurl's rules. For http only the lowercase http_proxy counts, while
    // HTTPS_PROXY is read in either case. The scheme's own variable wins over all_proxy, and an
    // empty value counts as unset. Loopback hosts never take a proxy. no_proxy matches whole
    // trailing labels regardless of case and port, and "*" matches everything, so "ample.org" does
    // not exempt db.example.org.
    const Case cases[] = {
        {"http://db.example.org/x",
         {{"http_proxy", "http://p:3128"}},
         "http://p:3128",
         "http_proxy"},
        {"http://db.example.org/x", {{"HTTP_PROXY", "http://p:3128"}}, nullptr, nullptr},
        {"https://db.example.org/x",
         {{"HTTPS_PROXY", "http://p:3128"}},
         "http://p:3128",
         "HTTPS_PROXY"},
        {"https://db.example.org/x",
         {{"https_proxy", "http://a:1"}, {"all_proxy", "http://b:2"}},
         "http://a:1",
         "https_proxy"},
        {"http://db.example.org/x", {{"ALL_PROXY", "http://b:2"}}, "http://b:2", "ALL_PROXY"},
        {"http://db.example.org/x",
         {{"http_proxy", ""}, {"all_proxy", "http://b:2"}},
         "http://b:2",
         "all_proxy"},
        {"http://127.0.0.1:8000/x", {{"http_proxy", "http://p:3128"}}, nullptr, nullptr},
        {"http://localhost/x", {{"all_proxy", "http://p:3128"}}, nullptr, nullptr},
        {"http://[::1]:80/x", {{"http_proxy", "http://p:3128"}}, nullptr, nullptr},
        {"http://db.example.org/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "other.org, example.org"}},
         nullptr,
         nullptr},
        {"http://db.example.org/x",
         {{"http_proxy", "http://p:3128"}, {"NO_PROXY", ".example.org"}},
         nullptr,
         nullptr},
        {"http://db.example.org:8080/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "DB.example.org"}},
         nullptr,
         nullptr},
        {"http://db.example.org/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "*"}},
         nullptr,
         nullptr},
        {"http://db.example.org/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "ample.org"}},
         "http://p:3128",
         "http_proxy"},
    };
    for (const Case& c : cases) {
        // The lambda stands in for getenv over the case's pairs and returns nullptr for anything
        // the case leaves unset, so no real environment variable can change the outcome.
        const auto lookup = [&c](const char* name) -> const char* {
            for (const auto& [key, value] : c.variables) {
                if (std::string_view(key) == name) return value;
            }
            return nullptr;
        };
        // choice->variable records which variable named the proxy; the proxy test below expects
        // that name in its error message.
        const std::optional<ProxyChoice> choice = ProxyFromEnvironment(c.url, lookup);
        if (c.proxy == nullptr) {
            EXPECT_FALSE(choice) << c.url << " " << c.variables.front().first;
            continue;
        }
        ASSERT_TRUE(choice) << c.url;
        EXPECT_EQ(choice->proxy, c.proxy) << c.url;
        EXPECT_EQ(choice->variable, c.variable) << c.url;
    }
}

#ifndef _WIN32
// The proxy is played by a second local server, which counts what reaches it.
TEST(HttpProxy, TheTokenNeverGoesThroughAProxyOverPlainHttp) {
    // server is the real target on loopback. proxy only counts what reaches it, so any request it
    // sees proves the transport went through the proxy.
    LocalSatnogsServer server;
    LocalSatnogsServer proxy;
    // Both no_proxy spellings are cleared so that only the loopback rule can keep the first
    // request direct.
    setenv("http_proxy", proxy.url().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    const auto http = MakeSystemHttpTransport();
    HttpRequest request;
    request.url = server.url() + "/api/telemetry/?satellite=1";
    request.headers.emplace_back("Authorization", "Token test-token");
    request.connectTimeoutSeconds = 5;
    request.transferTimeoutSeconds = 5;
    const HttpResponse loopback = http->send(request);
    EXPECT_TRUE(loopback.answered()) << loopback.error;
    EXPECT_EQ(loopback.status, 200);
    EXPECT_EQ(server.requestCount(), 1);

    request.url = "http://db.example.org/api/telemetry/?satellite=1";
    const HttpResponse refused = http->send(request);
    EXPECT_EQ(refused.failure, HttpFailure::kBadUrl);
    EXPECT_NE(refused.error.find("http_proxy"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("https://"), std::string::npos) << refused.error;
    EXPECT_EQ(proxy.requestCount(), 0);

    // Without a secret the same request takes the proxy, as the operator asked.
    request.headers.clear();
    // With the header gone, the same URL goes through the proxy. The proxy sees the full absolute
    // URL as its target, which is how a proxy is addressed.
    const HttpResponse viaProxy = http->send(request);
    EXPECT_TRUE(viaProxy.answered()) << viaProxy.error;
    ASSERT_EQ(proxy.requestCount(), 1);
    EXPECT_EQ(proxy.targets()[0], request.url);
    unsetenv("http_proxy");
}
#endif

}  // namespace
}  // namespace plovantis
