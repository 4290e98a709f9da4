// Every ratio the benchmarks report is a median: of pairs of turns, then of repetitions.
#ifndef CORVANE_BENCH_MEDIAN_H
#define CORVANE_BENCH_MEDIAN_H

#include <algorithm>
#include <vector>

namespace corvane::bench {

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace corvane::bench

#endif
