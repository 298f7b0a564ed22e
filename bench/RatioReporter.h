#pragma once
// The console output of Google Benchmark, and after it the throughput of some benchmarks as a
// multiple of a baseline's, run with the same argument (the buffer size): "how many memcpys".

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace plovantis::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter(std::vector<std::string> measured, std::string baseline, double target);
    void ReportRuns(const std::vector<Run>& runs) override;
    // One line per measured benchmark and argument that the baseline also ran with.
    // False when a ratio is below the target.
    bool PrintRatios(std::ostream& out) const;

  private:
    std::vector<std::string> measured_;
    std::string baseline_;
    double target_;
    // bytes per second by argument, then by benchmark; the median when repeated
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace plovantis::bench
