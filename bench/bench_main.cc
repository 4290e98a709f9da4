// Runs the benchmarks, then prints each ratio a benchmark measured against its reference
// in the same run (the median over repetitions) and whether its target is met.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "median.h"

namespace {

class Collecting : public benchmark::ConsoleReporter {
 public:
  Collecting() : ConsoleReporter(OO_None) {}  // plain text: tools/bench.sh reads it
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      if (const auto ratio = run.counters.find("ratio"); ratio != run.counters.end()) {
        ratios_[run.benchmark_name()].push_back(ratio->second);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median of a benchmark's "ratio" counter over its repetitions; < 0 when it did
  // not run. Names gain suffixes such as "/iterations:200".
  double Ratio(const std::string& name) const {
    const auto it = ratios_.lower_bound(name);
    if (it == ratios_.end() || !it->first.starts_with(name)) return -1;
    return corvane::bench::Median(it->second);
  }

 private:
  std::map<std::string, std::vector<double>> ratios_;
};

// "ratio <what> = <value> (target <op> <limit>: met|MISSED)"
void Ratio(const char* what, double value, bool at_most, double limit) {
  const bool met = at_most ? value <= limit : value >= limit;
  std::printf("ratio %s = %.3f (target %s %.2f: %s)\n", what, value, at_most ? "<=" : ">=", limit,
              met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::fflush(stdout);

  // The library's own cost over the floor: the raw socket client plus time-outs, encrypting,
  // signing and reading the reply, which no client of this service can skip.
  const double own_cost = reporter.Ratio("QueryPayStatus/export_over_floor");
  if (own_cost > 0) Ratio("export/floor", own_cost, true, 1.03);

  const double throughput = reporter.Ratio("MemberList4MiB/interleaved");
  if (throughput > 0) Ratio("reply_to_buffer/iconv_only (throughput)", throughput, false, 0.80);
  benchmark::Shutdown();
  return 0;
}
