/*
 * Starts a private influxd for integration tests. It picks two free loopback ports, writes a
 * config that keeps all its data in dir_, launches influxd as a ChildProcess, and polls /ping
 * until it answers. With auth on, it creates an admin user and sends fixed Basic credentials on
 * later requests. query, command and count go over HTTP through the system transport. problem_ is
 * set when any setup step fails, and the destructor stops the server with SIGTERM.
 */
#include "support/LocalInfluxd.h"

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "network/Http.h"

namespace plovantis::test {

namespace {

// A port nobody listens on now (the moment between closing it and influxd taking it is a race
// no other test of ours joins: they all ask the system for port 0).
std::uint16_t FreePort() {
    // Binding port 0 makes the system choose a free port; the acceptor closes on return, which
    // frees the port for influxd to take.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

HttpResponse Send(const std::string& method, const std::string& url, const std::string& body,
                  bool auth) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    // Short connect timeout, long transfer timeout: queries on a fresh server may be slow to
    // answer.
    request.connectTimeoutSeconds = 5;
    request.transferTimeoutSeconds = 60;
    // POST bodies are form-encoded "q=..." strings, so only they get this content type.
    if (method == "POST") {
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    if (auth) request.headers.emplace_back("Authorization", "Basic YWRtaW46c2VjcmV0");
    return MakeSystemHttpTransport()->send(request);
}

}  // namespace

bool LocalInfluxd::Installed() {
#ifdef _WIN32
    return false;
#else
    return std::filesystem::exists("/usr/bin/influxd");
#endif
}

LocalInfluxd::LocalInfluxd(bool auth) : auth_(auth) {
    // Both ports are chosen before the config is written, since the config names them.
    port_ = FreePort();
    const std::uint16_t rpcPort = FreePort();
    const std::string root = dir_.path().string();
    const std::string config = dir_.file("influxdb.conf");
    {
        // The stream is scoped so the file is flushed and closed before influxd reads it.
        std::ofstream out(config);
        out << "reporting-disabled = true\n"
            << "bind-address = \"127.0.0.1:" << rpcPort << "\"\n"
            << "[meta]\n  dir = \"" << root << "/meta\"\n"
            << "[data]\n  dir = \"" << root << "/data\"\n  wal-dir = \"" << root << "/wal\"\n"
            << "  query-log-enabled = false\n"
            << "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:" << port_ << "\"\n"
            << "  log-enabled = false\n  auth-enabled = " << (auth ? "true" : "false") << "\n"
            << "[monitor]\n  store-enabled = false\n"
            << "[continuous_queries]\n  enabled = false\n"
            << "[subscriber]\n  enabled = false\n";
    }
    // On failure running_ stays false and no ping is tried.
    if (!process_.start({"/usr/bin/influxd", "-config", config}, dir_.file("influxd.out"),
                        dir_.file("influxd.err"))) {
        problem_ = "influxd could not be started";
        return;
    }
    // /ping answers 204 once the HTTP service is up; it is polled for up to 30 seconds.
    running_ = WaitUntil(30, [this] {
        const HttpResponse ping = Send("GET", url() + "/ping", "", false);
        return ping.answered() && ping.status == 204;
    });
    if (!running_) {
        problem_ = "influxd did not answer on " + url();
        return;
    }
    if (auth) {
        // The first admin may be made without credentials.
        const HttpResponse made =
            Send("POST", url() + "/query",
                 "q=" + FormEncode("CREATE USER admin WITH PASSWORD 'secret' WITH ALL PRIVILEGES"),
                 false);
        // A failure here leaves running_ true, with problem_ set.
        if (!made.answered() || made.status != 200) problem_ = "the admin could not be made";
    }
}

LocalInfluxd::~LocalInfluxd() {
    if (process_.running()) {
        // 15 is SIGTERM, which lets influxd shut down; if it outlives the 20 seconds, the
        // ChildProcess destructor kills it.
        process_.signal(15);
        process_.wait(20);
    }
}

std::string LocalInfluxd::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LocalInfluxd::query(const std::string& db, const std::string& q) const {
    const HttpResponse response =
        Send("GET", url() + "/query?db=" + FormEncode(db) + "&q=" + FormEncode(q), "", auth_);
    // An empty string stands for any failure, whether no answer or a non-200 status.
    return response.answered() && response.status == 200 ? response.body : std::string();
}

bool LocalInfluxd::command(const std::string& q) const {
    const HttpResponse response = Send("POST", url() + "/query", "q=" + FormEncode(q), auth_);
    // A statement error can come back inside a 2xx body, so the body is also searched for an
    // "error" key.
    return response.answered() && response.status / 100 == 2 &&
           response.body.find("\"error\"") == std::string::npos;
}

std::int64_t LocalInfluxd::count(const std::string& db, const std::string& measurement,
                                 const std::string& field) const {
    const std::string body =
        query(db, "SELECT count(\"" + field + "\") FROM \"" + measurement + "\"");
    // Parsing without exceptions turns an empty or malformed body into a discarded value, which is
    // not an object, so the result is -1.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return -1;
    const nlohmann::json& result = json["results"][0];
    // No series with no error means the measurement has no points, so the count is 0.
    if (!result.contains("series")) return result.contains("error") ? -1 : 0;
    // The count is taken from the second column of the first row of the first series.
    return result["series"][0]["values"][0][1].get<std::int64_t>();
}

}  // namespace plovantis::test
