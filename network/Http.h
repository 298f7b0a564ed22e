#pragma once
// The one HTTP road of the program: the upload and the fetch build an HttpRequest, an
// HttpTransport sends it and gives back either the server's answer (status, headers, body) or
// why there was none. Served by libcurl on Linux and by WinHTTP on Windows.
// Always: certificates verified against the system's store (never turned off), no redirects
// followed (a request goes only where it was addressed), the system's proxy settings (on Linux
// the usual variables https_proxy, http_proxy, all_proxy and no_proxy), but never a proxy for
// this machine's loopback, and a request that carries a secret (an Authorization header, a
// webhook's URL) goes through a proxy only over https: over plain http it is refused.
// Never: a request's headers or body written anywhere (an Authorization header holds the token).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovantis {

using HttpHeader = std::pair<std::string, std::string>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent with POST
    double connectTimeoutSeconds = 15;
    double transferTimeoutSeconds = 60;  // the whole exchange, connection included
    // Set from another thread to abandon the request at once (the answer is then kCancelled).
    const std::atomic<bool>* cancel = nullptr;
    // The URL itself is a secret (a webhook's); an Authorization header always is one.
    bool secretUrl = false;
};

// Whether the request carries a secret: an Authorization header or a secret URL.
bool CarriesSecret(const HttpRequest& request);

// Why no answer came.
enum class HttpFailure {
    kNone,         // answered: status, headers and body are the server's
    kTimedOut,     // no connection or no whole answer within the time
    kRefused,      // the connection was refused
    kUnreachable,  // the name did not resolve, or no route
    kBroken,       // the connection closed or failed before the whole answer
    kTls,          // the secure connection failed (a certificate not trusted, ...)
    kBadUrl,       // a URL this program cannot send to
    kCancelled,    // abandoned through HttpRequest::cancel
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::kNone;
    int status = 0;
    std::vector<HttpHeader> headers;  // names as the server spelled them
    std::string body;
    std::string error;  // the reason when failure is not kNone

    bool answered() const { return failure == HttpFailure::kNone; }
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

// The platform's transport (libcurl or WinHTTP). Safe to use from one thread at a time; make
// one per thread.
std::unique_ptr<HttpTransport> MakeSystemHttpTransport();

// An answer's body larger than this is not kept (the request fails as broken): the database's
// pages are a few kilobytes.
inline constexpr std::size_t kHttpBodyLimit = std::size_t{16} << 20;

// Percent-encoding of application/x-www-form-urlencoded: letters, digits and "-._~" as they
// stand, the blank as "+", every other byte as "%" and two upper-case hex digits.
std::string FormEncode(std::string_view text);

// The parts of an http:// or https:// URL that decide where a request goes.
struct UrlOrigin {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case, without the brackets of an IPv6 address
    int port = 0;        // the scheme's default when the URL names none
};
std::optional<UrlOrigin> OriginOf(std::string_view url);

// Whether a host is this machine's loopback: "localhost", 127.0.0.0/8 or ::1.
bool IsLoopbackHost(std::string_view host);

// The proxy a request to url goes through, chosen from the usual variables as libcurl reads
// them: "http_proxy" (lower case only) for http, "https_proxy"/"HTTPS_PROXY" for https, then
// "all_proxy"/"ALL_PROXY"; none when "no_proxy"/"NO_PROXY" names the host, one of its domains or
// "*", and never for this machine's loopback. An empty variable counts as unset.
struct ProxyChoice {
    std::string proxy;     // as the variable gives it (may hold a password: never shown)
    std::string variable;  // the variable's name
};
using EnvironmentLookup = std::function<const char*(const char* name)>;
std::optional<ProxyChoice> ProxyFromEnvironment(std::string_view url,
                                                const EnvironmentLookup& lookup);

// Why the request may not go through that proxy (a secret over plain http), empty when it may.
std::string ProxyRefusal(const HttpRequest& request, const ProxyChoice& proxy);

// The proxy this process's variables name for the request, or the answer that refuses it: both
// transports take the same decision, before anything is sent.
struct ProxyDecision {
    std::optional<ProxyChoice> proxy;
    std::optional<HttpResponse> refused;
};
ProxyDecision ProxyForRequest(const HttpRequest& request);

}  // namespace plovantis
