/*
 * Stores each benchmark's throughput while passing every run on to the console output. PrintRatios
 * then compares the measured benchmarks with the baseline run at the same argument. It reads only
 * what ReportRuns stored, so it must come after the runs.
 */
#include "RatioReporter.h"

#include <cstdio>

namespace plovantis::bench {

RatioReporter::RatioReporter(std::vector<std::string> measured, std::string baseline, double target)
    : benchmark::ConsoleReporter(OO_None),
      measured_(std::move(measured)),
      baseline_(std::move(baseline)),
      target_(target) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // Single runs, or the median of repeated ones.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
        const auto rate = run.counters.find("bytes_per_second");
        if (rate == run.counters.end()) continue;
        rates_[run.run_name.args][run.run_name.function_name] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
}

bool RatioReporter::PrintRatios(std::ostream& out) const {
    bool met = true;
    for (const auto& [args, byName] : rates_) {
        const auto base = byName.find(baseline_);
        // Arguments the baseline lacks, or where its rate is not positive, are skipped; if nothing
        // is compared, the result stays true.
        if (base == byName.end() || base->second <= 0) continue;
        for (const std::string& name : measured_) {
            const auto rate = byName.find(name);
            if (rate == byName.end()) continue;
            // For example, 2e9 bytes per second against a 5e9 baseline gives 0.4, which meets a
            // target of 0.25.
            const double ratio = rate->second / base->second;
            met = met && ratio >= target_;
            char line[256];
            std::snprintf(line, sizeof line,
                          "%s/%s: %.0f MB/s = %.3f x %s/%s (%.0f MB/s); target >= %.2f: %s\n",
                          name.c_str(), args.c_str(), rate->second / 1e6, ratio, baseline_.c_str(),
                          args.c_str(), base->second / 1e6, target_,
                          ratio >= target_ ? "met" : "MISSED");
            out << line;
        }
    }
    return met;
}

}  // namespace plovantis::bench
