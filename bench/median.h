// Every ratio the benchmarks report is a median: of pairs of turns, then of repetitions.
#ifndef CORVANE_BENCH_MEDIAN_H
#define CORVANE_BENCH_MEDIAN_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace corvane::bench {

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A candidate and its reference timed in turn, back to back, so that both meet the same
// load and the same placement of threads on a shared machine; each pair gives a ratio.
class PairedTurns {
 public:
  // Times candidate(), then reference(); false, and nothing kept, when either fails.
  template <class Candidate, class Reference>
  bool Take(Candidate&& candidate, Reference&& reference) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const bool candidate_ok = candidate();
    const Clock::time_point middle = Clock::now();
    const bool reference_ok = reference();
    const Clock::time_point end = Clock::now();
    if (!candidate_ok || !reference_ok) return false;
    candidate_.push_back(std::chrono::duration<double>(middle - start).count());
    reference_.push_back(std::chrono::duration<double>(end - middle).count());
    return true;
  }
  double CandidateSeconds() const { return Median(candidate_); }
  double ReferenceSeconds() const { return Median(reference_); }
  // The median pair's candidate time over reference time: how much slower.
  double CandidateOverReference() const { return MedianRatio(candidate_, reference_); }
  // The median pair's reference time over candidate time: the share of the reference's speed.
  double ReferenceOverCandidate() const { return MedianRatio(reference_, candidate_); }

 private:
  static double MedianRatio(const std::vector<double>& over, const std::vector<double>& under) {
    std::vector<double> ratios;
    for (size_t i = 0; i < over.size(); ++i) ratios.push_back(over[i] / under[i]);
    return Median(std::move(ratios));
  }
  std::vector<double> candidate_, reference_;
};

}  // namespace corvane::bench

#endif
