// HttpTransport served by WinHTTP (Windows).
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "network/Http.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plovantis {

namespace {

// WinHTTP's own time-outs are set this much later than the exchange's deadline, so that the
// watchdog is always the one that ends an exchange in time. Wine ends a blocking call only at
// WinHTTP's time-out (closing the handle does not), reports it as a failed connection, and under
// load it came before the watchdog: a slow answer then read as a broken one.
constexpr int kWinHttpGraceMs = 1000;

// The first call only measures the wide length and the second fills the buffer. A conversion error
// measures 0, which gives an empty string.
std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Same two-call pattern in the other direction, used for the server's raw headers.
std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Closes a WinHTTP handle when it goes out of scope. release() gives up ownership without closing,
// for a handle that the watchdog has already closed.
class Handle {
  public:
    explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr) WinHttpCloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }
    void release() { handle_ = nullptr; }

  private:
    HINTERNET handle_;
};

// Closes a request's handle when the cancel flag is set or the deadline passes, unless the
// exchange has ended first. Its destructor ends it; whoever closed the handle says closed().
class Watchdog {
  public:
    Watchdog(HINTERNET request, const std::atomic<bool>* cancel, std::chrono::milliseconds limit)
        : request_(request), cancel_(cancel) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The thread checks the cancel flag and the deadline at least every 20 ms, and finish's
        // notify wakes it at once. The mutex is held around the close, so finish cannot mark the
        // exchange done while the handle is being closed.
        thread_ = std::thread([this, deadline] {
            std::unique_lock lock(mutex_);
            while (!done_) {
                const bool cancelled = cancel_ != nullptr && cancel_->load();
                const bool late = std::chrono::steady_clock::now() >= deadline;
                if (cancelled || late) {
                    // The two flags are set only here, under the mutex. They are read only after
                    // the thread has joined, so cancelled() and timedOut() must be called after
                    // finish().
                    cancelled_ = cancelled;
                    timedOut_ = !cancelled;
                    WinHttpCloseHandle(request_);
                    return;
                }
                changed_.wait_for(lock, std::chrono::milliseconds(20));
            }
        });
    }
    ~Watchdog() { finish(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Ends the watch; true when the watchdog closed the handle.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return cancelled_ || timedOut_;
    }
    bool cancelled() const { return cancelled_; }
    bool timedOut() const { return timedOut_; }

  private:
    HINTERNET request_;
    const std::atomic<bool>* cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool cancelled_ = false;
    bool timedOut_ = false;
    std::thread thread_;
};

// Unlisted errors, such as a reset connection, an unreadable answer, or a handle closed during a
// call, map to kBroken.
HttpFailure FailureOf(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
            return HttpFailure::kTimedOut;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return HttpFailure::kRefused;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return HttpFailure::kUnreachable;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return HttpFailure::kBadUrl;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return HttpFailure::kTls;
        default:
            return HttpFailure::kBroken;
    }
}

// TLS errors have no text of their own here, so they share one message that carries WinHTTP's
// error number; any other unlisted error gets only the number.
std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
            return "the operation timed out";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "could not connect to the server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name could not be resolved";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset or closed";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's answer could not be read";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "the URL is not an http:// or https:// URL";
        default:
            break;
    }
    if (FailureOf(error) == HttpFailure::kTls) {
        return "the secure connection failed (WinHTTP error " + std::to_string(error) + ")";
    }
    return "WinHTTP error " + std::to_string(error);
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The usual proxy variables, as WinHTTP takes a named proxy: "http=...;https=...". As libcurl,
// no upper-case HTTP_PROXY (a CGI program gets it from a request's header).
std::wstring NamedProxyFromEnvironment(std::wstring& bypass) {
    // The lower-case name wins, and the upper-case one is read only when the lower-case one is
    // empty or unset.
    const auto first = [](const char* lower, const char* upper) {
        std::string value = Environment(lower);
        return value.empty() ? Environment(upper) : value;
    };
    const std::string all = first("all_proxy", "ALL_PROXY");
    std::string http = Environment("http_proxy");
    std::string https = first("https_proxy", "HTTPS_PROXY");
    // all_proxy fills in each scheme that has no proxy of its own. For example, http_proxy=h:8080
    // and all_proxy=p:3128 give "http=h:8080;https=p:3128".
    if (http.empty()) http = all;
    if (https.empty()) https = all;
    std::string list;
    if (!http.empty()) list += "http=" + http;
    if (!https.empty()) list += (list.empty() ? "" : ";") + std::string("https=") + https;
    std::string noProxy = first("no_proxy", "NO_PROXY");
    // WinHTTP's bypass list is separated by semicolons, so the commas of no_proxy are replaced.
    for (char& c : noProxy) {
        if (c == ',') c = ';';
    }
    bypass = Wide(noProxy);
    return Wide(list);
}

class WinHttpTransport final : public HttpTransport {
  public:
    // Opens the session once, so the variables are read only when the transport is made. It tries
    // a named proxy when any variable gives one, then automatic proxy detection, then the default
    // proxy setting. Each step is tried only if the one before left session_ null.
    WinHttpTransport() {
        std::wstring bypass;
        const std::wstring proxy = NamedProxyFromEnvironment(bypass);
        if (!proxy.empty()) {
            session_ = WinHttpOpen(L"plovantis", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                   bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
        }
        // When every open fails, session_ stays null and each send reports the last error.
        if (session_ == nullptr) {
            session_ = WinHttpOpen(L"plovantis", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        }
        if (session_ == nullptr) {
            session_ = WinHttpOpen(L"plovantis", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        }
    }
    ~WinHttpTransport() override {
        if (session_ != nullptr) WinHttpCloseHandle(session_);
    }
    WinHttpTransport(const WinHttpTransport&) = delete;
    WinHttpTransport& operator=(const WinHttpTransport&) = delete;

    HttpResponse send(const HttpRequest& request) override {
        HttpResponse response;
        // Resets the whole response, so a failure after the status or headers were read never
        // leaves them in the answer.
        const auto fail = [&response](DWORD error) {
            response = HttpResponse{};
            response.failure = FailureOf(error);
            response.error = ErrorText(error);
            return response;
        };
        const auto cancelled = [&request] {
            return request.cancel != nullptr && request.cancel->load();
        };
        const auto cancel = [&response] {
            response = HttpResponse{};
            response.failure = HttpFailure::kCancelled;
            response.error = "cancelled";
            return response;
        };
        if (session_ == nullptr) return fail(GetLastError());
        // Only the refusal is used here. The proxy itself comes from the session opened in the
        // constructor.
        if (ProxyDecision decision = ProxyForRequest(request); decision.refused)
            return std::move(*decision.refused);
        const auto start = std::chrono::steady_clock::now();
        // Milliseconds left of transferTimeoutSeconds, counted from the start of send and rounded
        // up, and never below 0. For example, with 60 s and 12.3 s spent it gives 47700.
        const auto remainingMs = [&]() -> int {
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double left = request.transferTimeoutSeconds - spent;
            return left <= 0 ? 0 : static_cast<int>(std::ceil(std::min(left, 1e6) * 1000));
        };

        const std::wstring url = Wide(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        // Lengths of -1 ask WinHttpCrackUrl for pointers into url itself rather than copies, so
        // each part is rebuilt from a pointer and its length while url is alive.
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            return fail(ERROR_WINHTTP_INVALID_URL);
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The extra info (query and fragment) is appended to the path; an empty path is sent as
        // "/". nPort is the scheme's default when the URL names no port.
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        Handle connection(WinHttpConnect(session_, host.c_str(), parts.nPort, 0));
        if (connection.get() == nullptr) return fail(GetLastError());
        const std::wstring method = Wide(request.method);
        Handle exchange(
            WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (exchange.get() == nullptr) return fail(GetLastError());
        // Straight to this machine, and a secret over plain http never through the system's
        // (automatic) proxy, which the variables above do not show.
        const std::optional<UrlOrigin> origin = OriginOf(request.url);
        // A URL that OriginOf rejects, such as one with user info, also goes without a proxy.
        if (!origin || IsLoopbackHost(origin->host) ||
            (origin->scheme != "https" && CarriesSecret(request))) {
            WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
            WinHttpSetOption(exchange.get(), WINHTTP_OPTION_PROXY, &direct, sizeof(direct));
        }
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(exchange.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
        // The connect time-out is limited to 1 ms at least and 1e6 s at most, and rounded up, so
        // 15 gives 15000. WinHttpSetTimeouts takes the resolve, connect, send and receive
        // time-outs in that order.
        const int connectMs = static_cast<int>(
            std::ceil(std::min(std::max(request.connectTimeoutSeconds, 0.001), 1e6) * 1000));
        const auto graceMs = [&] { return remainingMs() + kWinHttpGraceMs; };
        WinHttpSetTimeouts(exchange.get(), connectMs, connectMs, graceMs(), graceMs());
        // The wait for the answer's headers has a time-out of its own.
        DWORD headersMs = static_cast<DWORD>(graceMs());
        WinHttpSetOption(exchange.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersMs,
                         sizeof(headersMs));
        // A blocking call sees neither the cancel flag nor the whole exchange's deadline: a
        // watchdog closes the request's handle for them, which ends the call in progress.
        Watchdog watchdog(exchange.get(), request.cancel, std::chrono::milliseconds(remainingMs()));

        const auto talk = [&]() -> HttpResponse {
            std::wstring headerLines;
            for (const auto& [name, value] : request.headers) {
                headerLines += Wide(name) + L": " + Wide(value) + L"\r\n";
            }
            // A cancel that came before sending returns at once, before the request goes out.
            if (cancelled()) return cancel();
            const bool post = request.method == "POST";
            // A header length of -1 tells WinHTTP that headerLines ends with a null. For a POST,
            // the whole body is both the optional data and the total length, so nothing is written
            // afterwards.
            if (!WinHttpSendRequest(
                    exchange.get(),
                    headerLines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headerLines.c_str(),
                    headerLines.empty() ? 0 : static_cast<DWORD>(-1L),
                    post ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                    post ? static_cast<DWORD>(request.body.size()) : 0,
                    post ? static_cast<DWORD>(request.body.size()) : 0, 0)) {
                return fail(GetLastError());
            }
            if (!WinHttpReceiveResponse(exchange.get(), nullptr)) return fail(GetLastError());

            DWORD status = 0;
            DWORD size = sizeof(status);
            if (!WinHttpQueryHeaders(
                    exchange.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
                return fail(GetLastError());
            }
            response.status = static_cast<int>(status);

            // The first query, with no buffer, only learns the size in bytes and fails with
            // ERROR_INSUFFICIENT_BUFFER. When it does not fail that way, the answer simply has no
            // headers.
            size = 0;
            WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                                WINHTTP_NO_HEADER_INDEX);
            if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
                // One extra character of room is added for the terminator; after the query, the
                // string is cut to the returned byte size.
                std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
                if (WinHttpQueryHeaders(exchange.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                        WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                                        WINHTTP_NO_HEADER_INDEX)) {
                    raw.resize(size / sizeof(wchar_t));
                    const std::string text = Narrow(raw);
                    std::size_t pos = text.find("\r\n");  // after the status line
                    // Each pass takes the line after the current CRLF. The raw text ends with an
                    // empty line, and the loop stops at it because pos + 2 then reaches the size.
                    // Lines without a colon are skipped, and values are trimmed of spaces only.
                    while (pos != std::string::npos && pos + 2 < text.size()) {
                        const std::size_t begin = pos + 2;
                        const std::size_t end = text.find("\r\n", begin);
                        const std::string_view line(
                            text.data() + begin,
                            (end == std::string::npos ? text.size() : end) - begin);
                        const auto colon = line.find(':');
                        if (colon != std::string_view::npos) {
                            std::string_view value = line.substr(colon + 1);
                            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                            while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
                            response.headers.emplace_back(std::string(line.substr(0, colon)),
                                                          std::string(value));
                        }
                        pos = end;
                    }
                }
            }

            // Before each chunk, the cancel flag and the deadline are checked again and the
            // receive time-outs are shortened to what is left plus the grace.
            for (;;) {
                if (cancelled()) return cancel();
                const int left = remainingMs();
                if (left <= 0) return fail(ERROR_WINHTTP_TIMEOUT);
                WinHttpSetTimeouts(exchange.get(), connectMs, connectMs, left + kWinHttpGraceMs,
                                   left + kWinHttpGraceMs);
                DWORD available = 0;
                if (!WinHttpQueryDataAvailable(exchange.get(), &available)) {
                    return fail(GetLastError());
                }
                // Zero available bytes marks the end of the body.
                if (available == 0) break;
                // The limit is checked before the buffer grows, so the body never exceeds
                // kHttpBodyLimit.
                if (response.body.size() + available > kHttpBodyLimit) {
                    response = HttpResponse{};
                    response.failure = HttpFailure::kBroken;
                    response.error = "the answer is larger than 16 MiB";
                    return response;
                }
                const std::size_t at = response.body.size();
                response.body.resize(at + available);
                DWORD read = 0;
                if (!WinHttpReadData(exchange.get(), response.body.data() + at, available, &read)) {
                    return fail(GetLastError());
                }
                // The buffer is cut back to the bytes actually read; a read of zero also ends the
                // body.
                response.body.resize(at + read);
                if (read == 0) break;
            }
            return response;
        };
        HttpResponse answer = talk();
        // finish() joins the watchdog, so its flags are final here. Once it has fired, any answer
        // from talk, even a whole one, is replaced by the cancel or time-out.
        if (watchdog.finish()) {
            // The watchdog closed the handle: whatever the call in progress said, this is why.
            exchange.release();
            answer = HttpResponse{};
            answer.failure =
                watchdog.cancelled() ? HttpFailure::kCancelled : HttpFailure::kTimedOut;
            answer.error = watchdog.cancelled() ? "cancelled" : ErrorText(ERROR_WINHTTP_TIMEOUT);
        }
        return answer;
    }

  private:
    HINTERNET session_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeSystemHttpTransport() {
    return std::make_unique<WinHttpTransport>();
}

}  // namespace plovantis

#endif  // _WIN32
