// Runs the benchmarks, then sets each one beside the reference it was measured with in the
// same run and prints the ratio and whether its target is met.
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
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration, in the reporter's unit; < 0 when the benchmark did not run.
  double Time(const std::string& name) const {
    // Names gain suffixes such as "/min_time:2.000/real_time".
    const auto it = seconds_.lower_bound(name);
    return it == seconds_.end() || !it->first.starts_with(name) ? -1 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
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

  const double exported = reporter.Time("QueryPayStatus/export");
  const double raw = reporter.Time("QueryPayStatus/raw_socket");
  if (exported > 0 && raw > 0) Ratio("export/raw_socket", exported / raw, true, 1.10);

  const double pipeline = reporter.Time("MemberList4MiB/reply_to_buffer");
  const double iconv = reporter.Time("MemberList4MiB/iconv_only");
  if (pipeline > 0 && iconv > 0) {
    Ratio("reply_to_buffer/iconv_only (throughput)", iconv / pipeline, false, 0.80);
  }
  benchmark::Shutdown();
  return 0;
}
