// Runs the benchmarks, then sets each one beside the reference it was measured with in the
// same run (the fastest repetition of each) and prints the ratio and whether its target is met.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

class Collecting : public benchmark::ConsoleReporter {
 public:
  Collecting() : ConsoleReporter(OO_None) {}  // plain text: tools/bench.sh reads it
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // Repetitions interleave with the reference; the fastest of each is the least
        // disturbed by whatever else the machine did meanwhile.
        const auto [it, fresh] = seconds_.emplace(run.benchmark_name(), run.GetAdjustedRealTime());
        if (!fresh && run.GetAdjustedRealTime() < it->second)
          it->second = run.GetAdjustedRealTime();
        if (const auto ratio = run.counters.find("ratio"); ratio != run.counters.end()) {
          ratios_[run.benchmark_name()] = ratio->second;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // A benchmark's own "ratio" counter; < 0 when it did not run.
  double RatioCounter(const std::string& name) const {
    const auto it = ratios_.lower_bound(name);
    return it == ratios_.end() || !it->first.starts_with(name) ? -1 : it->second;
  }
  // Time per iteration, in the reporter's unit; < 0 when the benchmark did not run.
  double Time(const std::string& name) const {
    // Names gain suffixes such as "/min_time:2.000/real_time".
    const auto it = seconds_.lower_bound(name);
    return it == seconds_.end() || !it->first.starts_with(name) ? -1 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
  std::map<std::string, double> ratios_;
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

  // Measured in alternating batches: the separate runs above drift with the machine's load.
  const double interleaved = reporter.RatioCounter("QueryPayStatus/interleaved");
  if (interleaved > 0) Ratio("export/raw_socket", interleaved, true, 1.10);

  const double throughput = reporter.RatioCounter("MemberList4MiB/interleaved");
  if (throughput > 0) Ratio("reply_to_buffer/iconv_only (throughput)", throughput, false, 0.80);
  benchmark::Shutdown();
  return 0;
}
