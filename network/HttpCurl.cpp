// HttpTransport served by libcurl (Linux and every system but Windows).
#ifndef _WIN32

#include <curl/curl.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "network/Http.h"

namespace plovantis {

namespace {

// curl_global_init runs only once in the process, even when transports are created on several
// threads.
void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Converts seconds to libcurl's milliseconds. Zero, negative and NaN values become 1 ms rather
// than 0, which libcurl reads as no limit. Values are capped at 1e6 s and rounded up, so 15 gives
// 15000 and 0.0004 gives 1.
long Milliseconds(double seconds) {
    if (!(seconds > 0)) return 1;
    return static_cast<long>(std::ceil(std::min(seconds, 1e6) * 1000.0));
}

// Shared by the body, header and progress callbacks of one curl_easy_perform. tooLarge is what
// lets send tell the body limit apart from other write errors.
struct Exchange {
    HttpResponse* response;
    bool tooLarge = false;
    const std::atomic<bool>* cancel;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // The limit is checked before appending, so the stored body never exceeds kHttpBodyLimit.
    if (exchange->response->body.size() + n > kHttpBodyLimit) {
        exchange->tooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    exchange->response->body.append(data, n);
    return n;
}

// libcurl calls this once for each header line, including the status line and the empty line that
// ends the headers. That empty line has no colon and is skipped.
std::size_t TakeHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 100 Continue, say): only the final answer's headers count.
        exchange->response->headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange->response->headers.emplace_back(std::string(line.substr(0, colon)),
                                             std::string(value));
    return n;
}

// libcurl calls this during the transfer only because NOPROGRESS is turned off. A nonzero return
// aborts with CURLE_ABORTED_BY_CALLBACK, which FailureOf maps to kCancelled.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* exchange = static_cast<Exchange*>(user);
    return (exchange->cancel != nullptr && exchange->cancel->load()) ? 1 : 0;
}

// Unlisted codes, including the write error caused by the body limit, map to kBroken.
HttpFailure FailureOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::kTimedOut;
        case CURLE_COULDNT_CONNECT:
            return HttpFailure::kRefused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpFailure::kUnreachable;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpFailure::kBadUrl;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpFailure::kCancelled;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFailure::kTls;
        default:
            // Nothing, part of an answer, a reset: the connection broke.
            return HttpFailure::kBroken;
    }
}

// Owns one easy handle for its whole life. It cannot be copied, so the handle is cleaned up
// exactly once.
class CurlTransport final : public HttpTransport {
  public:
    CurlTransport() {
        InitialiseCurlOnce();
        handle_ = curl_easy_init();
    }
    ~CurlTransport() override {
        if (handle_ != nullptr) curl_easy_cleanup(handle_);
    }
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpResponse send(const HttpRequest& request) override {
        HttpResponse response;
        // curl_easy_init can fail in the constructor; every send then reports kBroken without
        // trying.
        if (handle_ == nullptr) {
            response.failure = HttpFailure::kBroken;
            response.error = "libcurl could not be set up";
            return response;
        }
        // The proxy is chosen here, not by libcurl: a secret over plain http must know it first.
        ProxyDecision decision = ProxyForRequest(request);
        if (decision.refused) return std::move(*decision.refused);
        const std::optional<ProxyChoice>& proxy = decision.proxy;
        CURL* curl = handle_;
        // The handle keeps its connections for the next request; every option is set anew.
        curl_easy_reset(curl);
        // An empty proxy turns off libcurl's own reading of the variables.
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->proxy.c_str() : "");
        Exchange exchange{&response, false, request.cancel};
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        // Only http and https are allowed, whatever scheme the URL names.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // VERIFYHOST 2 requires the certificate to match the host name; VERIFYPEER checks its
        // chain against the trusted store.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // NOSIGNAL keeps libcurl from using signals for its time-outs, which multithreaded use
        // requires.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         Milliseconds(request.connectTimeoutSeconds));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Milliseconds(request.transferTimeoutSeconds));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TakeBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TakeHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "plovantis");
        curl_slist* headers = nullptr;
        for (const auto& [name, value] : request.headers) {
            // The header lines are passed to libcurl unchanged, with no check of their names or
            // values.
            const std::string line = name + ": " + value;
            headers = curl_slist_append(headers, line.c_str());
        }
        // The body goes with the request, without waiting for a 100 Continue first.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // POSTFIELDS does not copy the body: request.body must stay unchanged until
            // curl_easy_perform returns. The explicit size also lets a body hold zero bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        // libcurl writes its detailed message here; it stays empty when there is none, and
        // curl_easy_strerror is then used instead.
        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        const CURLcode code = curl_easy_perform(curl);
        // Nothing the handle keeps may point into this call's locals.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(headers);
        // Any status the server sent, 4xx and 5xx included, counts as answered.
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            response.status = static_cast<int>(status);
            return response;
        }
        response.failure = exchange.tooLarge ? HttpFailure::kBroken : FailureOf(code);
        response.error = exchange.tooLarge   ? std::string("the answer is larger than 16 MiB")
                         : errorText[0] != 0 ? std::string(errorText)
                                             : std::string(curl_easy_strerror(code));
        // On failure, the status and any headers or body received so far are cleared, so a partial
        // answer is never taken for a whole one.
        response.status = 0;
        response.headers.clear();
        response.body.clear();
        return response;
    }

  private:
    CURL* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeSystemHttpTransport() {
    return std::make_unique<CurlTransport>();
}

}  // namespace plovantis

#endif  // _WIN32
