/*
 * Helpers shared by both HTTP transports: case-insensitive header lookup, form encoding, URL
 * origin parsing and the proxy decision. OriginOf reduces a URL to its scheme, lower-case host and
 * port. IsLoopbackHost, the no_proxy matcher and ProxyFromEnvironment build on that result to pick
 * a proxy from the environment. ProxyRefusal then checks the chosen proxy against CarriesSecret.
 * ProxyForRequest joins these steps, and a transport calls it before anything is sent, so both
 * platforms refuse the same requests with the same kBadUrl answer.
 */
#include "network/Http.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace plovantis {

namespace {
char LowerAscii(char c) {
    // Only ASCII letters are changed; every other byte, UTF-8 included, is kept as it is, so
    // comparisons never depend on the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool EqualsWithoutCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}
}  // namespace

// A linear scan that returns a copy of the first match. For example, header("content-type") finds
// a header the server sent as "Content-Type".
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsWithoutCase(key, name)) return value;
    }
    return std::nullopt;
}

std::string FormEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The byte is taken as unsigned, so bytes of 0x80 and above are never counted as plain and
        // are always percent-encoded.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            // The high nibble and then the low nibble index kHex. For example, "a b&c" becomes
            // "a+b%26c".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::optional<UrlOrigin> OriginOf(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    UrlOrigin origin;
    origin.scheme = Lower(url.substr(0, colon));
    if (origin.scheme == "https") {
        origin.port = 443;
    } else if (origin.scheme == "http") {
        origin.port = 80;
    } else {
        return std::nullopt;
    }
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // user:password@ is not part of where the request goes, and this program never sends one.
    if (rest.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = rest;
    std::string_view port;
    // A bracketed IPv6 host may be followed only by ":port". "[::1]:8080" gives host "::1" and
    // port 8080, while "[::1]x" gives no origin.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const auto at = rest.find(':'); at != std::string_view::npos) {
        host = rest.substr(0, at);
        port = rest.substr(at + 1);
    }
    if (host.empty()) return std::nullopt;
    origin.host = Lower(host);
    if (!port.empty()) {
        int value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value <= 0 ||
            value > 65535) {
            return std::nullopt;
        }
        origin.port = value;
    }
    return origin;
}

bool IsLoopbackHost(std::string_view host) {
    const std::string lower = Lower(host);
    if (lower == "localhost" || lower == "::1") return true;
    // 127.0.0.0/8 written as four decimal numbers.
    if (lower.rfind("127.", 0) != 0) return false;
    int parts = 0;
    std::size_t pos = 0;
    while (pos <= lower.size()) {
        const auto dot = std::min(lower.find('.', pos), lower.size());
        const std::string_view part(lower.data() + pos, dot - pos);
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size() ||
            value > 255) {
            return false;
        }
        ++parts;
        pos = dot + 1;
    }
    return parts == 4;
}

bool CarriesSecret(const HttpRequest& request) {
    if (request.secretUrl) return true;
    return std::any_of(request.headers.begin(), request.headers.end(), [](const HttpHeader& h) {
        // The header name is matched without regard to case, so "authorization" counts as well.
        return EqualsWithoutCase(h.first, "Authorization");
    });
}

namespace {

// Whether a no_proxy list (comma-separated host names or domains, "*" for all) names the host.
bool Bypassed(std::string_view list, std::string_view host) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        // When no comma is left, the rest of the list becomes empty after this entry, which ends
        // the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
            entry.remove_suffix(1);
        if (entry == "*") return true;
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty()) continue;
        const std::string name = Lower(entry);
        // The host comes from OriginOf and is already lower case. A domain matches itself and any
        // subdomain on a dot boundary: "example.com" matches "api.example.com" but not
        // "badexample.com".
        if (host == name) return true;
        if (host.size() > name.size() && host.ends_with(name) &&
            host[host.size() - name.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<ProxyChoice> ProxyFromEnvironment(std::string_view url,
                                                const EnvironmentLookup& lookup) {
    const std::optional<UrlOrigin> origin = OriginOf(url);
    // Loopback hosts and URLs that OriginOf rejects never get a proxy.
    if (!origin || IsLoopbackHost(origin->host)) return std::nullopt;
    const auto value = [&lookup](const char* name) -> std::string_view {
        const char* text = lookup(name);
        return text != nullptr ? std::string_view(text) : std::string_view();
    };
    // Only the first non-empty list of the two is consulted; when no_proxy is set, NO_PROXY is
    // ignored even if it names the host.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const std::string_view list = value(name);
        if (!list.empty()) {
            if (Bypassed(list, origin->host)) return std::nullopt;
            break;
        }
    }
    // libcurl reads no upper-case HTTP_PROXY: a CGI program gets it from a request's header.
    const std::vector<const char*> names =
        origin->scheme == "https"
            ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
            : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        const std::string_view proxy = value(name);
        // The variable's name is kept with the proxy so that a refusal can say which variable to
        // change without showing its value.
        if (!proxy.empty()) return ProxyChoice{std::string(proxy), name};
    }
    return std::nullopt;
}

std::string ProxyRefusal(const HttpRequest& request, const ProxyChoice& proxy) {
    const std::optional<UrlOrigin> origin = OriginOf(request.url);
    // There is nothing to refuse for https, for an unparsable URL, or for a request without a
    // secret. Only a secret over plain http gets a message.
    if (!origin || origin->scheme == "https" || !CarriesSecret(request)) return {};
    // The message names the variable and the host but not the proxy's value, which may hold a
    // password.
    return "a secret (the API token) goes through a proxy only over https://, and " +
           proxy.variable + " names a proxy for " + origin->host +
           ": use an https:// URL, or name the host in no_proxy";
}

ProxyDecision ProxyForRequest(const HttpRequest& request) {
    ProxyDecision decision;
    decision.proxy =
        ProxyFromEnvironment(request.url, [](const char* name) { return std::getenv(name); });
    if (!decision.proxy) return decision;
    if (std::string refusal = ProxyRefusal(request, *decision.proxy); !refusal.empty()) {
        HttpResponse response;
        // A refusal is returned as a failed answer, so callers handle it the same way as any other
        // kBadUrl and nothing reaches the network.
        response.failure = HttpFailure::kBadUrl;
        response.error = std::move(refusal);
        decision.refused = std::move(response);
    }
    return decision;
}

}  // namespace plovantis
