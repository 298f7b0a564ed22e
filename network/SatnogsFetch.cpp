#include "network/SatnogsFetch.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "network/RetryPolicy.h"
#include "network/TelemetryForm.h"

namespace plovantis {

namespace {

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> BytesOfHex(const std::string& hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::string TextOf(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// One result of a page; nothing when it holds no readable frame.
std::optional<FetchedFrame> FrameOf(const nlohmann::json& result) {
    if (!result.is_object()) return std::nullopt;
    auto bytes = BytesOfHex(TextOf(result, "frame"));
    if (!bytes) return std::nullopt;
    FetchedFrame frame;
    frame.frame = std::move(*bytes);
    frame.observer = TextOf(result, "observer");
    // "2026-12-12T10:21:33Z" or with fractions: the first 19 characters, as an export gives them.
    std::string time = TextOf(result, "timestamp").substr(0, 19);
    if (time.size() == 19 && time[10] == 'T') time[10] = ' ';
    frame.time = std::move(time);
    return frame;
}

bool SameOrigin(const std::optional<UrlOrigin>& a, const std::optional<UrlOrigin>& b) {
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

}  // namespace

bool TokenMayGoTo(std::string_view url) {
    const auto origin = OriginOf(url);
    if (!origin) return false;
    return origin->scheme == "https" || IsLoopbackHost(origin->host);
}

std::string FetchUrl(const SatnogsSettings& settings, const FetchRange& range) {
    return settings.url +
           "/api/telemetry/?satellite=" + std::to_string(settings.noradId.value_or(0)) +
           "&start=" + FormEncode(TimeTextFromSeconds(range.fromSeconds, true)) +
           "&end=" + FormEncode(TimeTextFromSeconds(range.toSeconds, true));
}

FetchResult FetchSatnogsFrames(HttpTransport& http, const SatnogsSettings& settings,
                               const std::string& token, const FetchRange& range, FetchSink& sink,
                               StopSignal& stop) {
    FetchResult result;
    if (!settings.noradId) {
        result.problem = "the satellite's NORAD ID is not set (conf.ini NORAD_ID or --norad)";
        return result;
    }
    const std::string first = FetchUrl(settings, range);
    if (!TokenMayGoTo(first)) {
        result.problem =
            "the API token is sent only over https:// (or to this machine), and "
            "SATNOGS_URL is " +
            settings.url;
        return result;
    }
    const auto origin = OriginOf(first);
    Backoff backoff(settings.retryMinSeconds, settings.retryMaxSeconds);
    std::string url = first;
    bool plainList = false;
    int failures = 0;
    std::string reason;
    for (;;) {
        if (stop.stopped()) {
            reason = "cancelled";
            break;
        }
        HttpRequest request;
        request.url = url;
        request.headers.emplace_back("Authorization", "Token " + token);
        request.headers.emplace_back("Accept", "application/json");
        request.connectTimeoutSeconds = 10;
        request.transferTimeoutSeconds = 60;
        request.cancel = stop.flag();
        const HttpResponse response = http.send(request);
        const AnswerClass answer = ClassifyAnswer(response);
        if (response.answered() && (response.status == 401 || response.status == 403)) {
            reason = "the SatNOGS database did not accept the API token (HTTP " +
                     std::to_string(response.status) +
                     "): check PLOVANTIS_SATNOGS_TOKEN or the satnogs-token file";
            break;
        }
        if (plainList && response.answered() && response.status == 404) {
            result.complete = true;  // past the last page
            break;
        }
        if (answer == AnswerClass::kStop) {
            reason = response.failure == HttpFailure::kCancelled
                         ? std::string("cancelled")
                         : "cannot ask " + url + ": " + response.error;
            break;
        }
        if (answer == AnswerClass::kRefused) {
            reason = "the SatNOGS database refused the request: " + AnswerText(response);
            break;
        }
        if (answer == AnswerClass::kRetry) {
            if (++failures > kFetchRetries) {
                reason = "page " + std::to_string(result.pages + 1) + " failed " +
                         std::to_string(failures) + " times in a row: " + AnswerText(response);
                break;
            }
            const double wait = backoff.next(RetryAfterSeconds(response, NowSeconds()));
            sink.retrying(AnswerText(response), wait);
            if (!stop.waitFor(wait)) {
                reason = "cancelled";
                break;
            }
            continue;
        }
        failures = 0;
        backoff.reset();

        const nlohmann::json page = nlohmann::json::parse(response.body, nullptr, false);
        const nlohmann::json* results = nullptr;
        std::optional<std::string> next;
        if (page.is_object() && page.contains("results") && page["results"].is_array()) {
            results = &page["results"];
            const auto it = page.find("next");
            if (it != page.end() && it->is_string() && !it->get<std::string>().empty()) {
                next = it->get<std::string>();
            }
        } else if (page.is_array()) {
            plainList = true;
            results = &page;
            if (!page.empty()) {
                next = first + "&page=" + std::to_string(result.pages + 2);
            }
        } else {
            reason = "page " + std::to_string(result.pages + 1) +
                     " of the SatNOGS database's answer is not the expected JSON";
            break;
        }
        std::vector<FetchedFrame> frames;
        for (const nlohmann::json& item : *results) {
            if (auto frame = FrameOf(item)) {
                if (!frame->time.empty() &&
                    (result.oldest.empty() || frame->time < result.oldest)) {
                    result.oldest = frame->time;
                }
                frames.push_back(std::move(*frame));
            } else {
                ++result.unreadable;
            }
        }
        std::string problem;
        if (!sink.take(frames, problem)) {
            reason = problem;
            break;
        }
        ++result.pages;
        result.frames += static_cast<std::int64_t>(frames.size());
        sink.progress(result.pages, result.frames, result.oldest);
        if (!next) {
            result.complete = true;
            break;
        }
        if (!TokenMayGoTo(*next) || !SameOrigin(OriginOf(*next), origin)) {
            reason = "the next page is at another address (" + *next + "), which is not asked";
            break;
        }
        url = *next;
    }
    if (!result.complete) {
        result.problem = reason + "; stopped after " + std::to_string(result.pages) + " page" +
                         (result.pages == 1 ? "" : "s") + " (" + std::to_string(result.frames) +
                         " frames";
        if (!result.oldest.empty()) {
            result.problem += ", from " + result.oldest + " to " +
                              TimeTextFromSeconds(range.toSeconds) + " of the range";
        }
        result.problem += ")";
    }
    return result;
}

}  // namespace plovantis
