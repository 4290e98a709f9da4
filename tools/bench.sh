#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench) and runs them; prints each ratio against the
# reference measured beside it in the same run, and whether its target is met: the library's
# own cost over the floor, and the 4 MiB reply into the caller's buffer against plain iconv.
# Usage: tools/bench.sh [extra Google Benchmark flags]
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-bench

# The reply benchmark converts to GBK as a cashier's Chinese Windows would.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.gbk'; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i zh_CN -f GBK zh_CN.GBK >/dev/null 2>&1 || true
  fi
  locale -a 2>/dev/null | grep -qix 'zh_CN.gbk' ||
    echo "bench: no zh_CN.GBK locale (as root: localedef -i zh_CN -f GBK zh_CN.GBK); the 4 MiB reply benchmark is skipped"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
    >"$build.configure.log" 2>&1 &&
  ninja -C "$build" corvane_bench >"$build.build.log" 2>&1 ||
  { echo "bench build failed:"; tail -n 40 "$build.configure.log" "$build.build.log"; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$build/bin/corvane_bench" --benchmark_color=false --benchmark_repetitions=3 "$@" | tee "$log"
status=${PIPESTATUS[0]}
echo
echo "== summary"
grep -E '^ratio ' "$log" || echo "no ratios (benchmarks skipped or filtered out)"
if grep -q 'MISSED' "$log"; then echo "targets: some MISSED"; else echo "targets: all met"; fi
exit "$status"
