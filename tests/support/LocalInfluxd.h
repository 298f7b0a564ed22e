#pragma once
// A real InfluxDB (Debian's influxd, 1.x) for a test: started on 127.0.0.1 on free ports with a
// configuration, data and WAL folder in the test's temporary folder (never the system's
// service), reporting off, stopped and removed with the object. POSIX only (ChildProcess).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace plovantis::test {

class LocalInfluxd {
  public:
    // auth: with authentication on, and an admin "admin"/"secret" made.
    explicit LocalInfluxd(bool auth = false);
    ~LocalInfluxd();
    LocalInfluxd(const LocalInfluxd&) = delete;
    LocalInfluxd& operator=(const LocalInfluxd&) = delete;

    // Whether influxd is installed, and whether it answers.
    static bool Installed();
    bool running() const { return running_; }
    const std::string& problem() const { return problem_; }
    // "http://127.0.0.1:PORT"
    std::string url() const;

    // The body of GET /query?db=DB&q=QUERY (as admin when auth is on); empty when it failed.
    std::string query(const std::string& db, const std::string& q) const;
    // POST /query (CREATE, DELETE, ...); true on 2xx.
    bool command(const std::string& q) const;
    // count(field) of a measurement, or -1.
    std::int64_t count(const std::string& db, const std::string& measurement,
                       const std::string& field) const;

  private:
    TempDir dir_;
    ChildProcess process_;
    std::uint16_t port_ = 0;
    bool auth_ = false;
    bool running_ = false;
    std::string problem_;
};

}  // namespace plovantis::test
