#!/usr/bin/env bash
# Builds the libFuzzer targets (Clang, ASan, UBSan) in build-fuzz and runs each one for a
# while over a copy of its seed corpus; any crash, leak or failed check fails the run.
# Usage: tools/fuzz.sh [--seconds N]   (N per target, default 10)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=10
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds N]" >&2; exit 2 ;;
  esac
done
build=$root/build-fuzz
targets=(reply_reader reply_decode url code_page message_writer settings_file journal_reader
         proxy_connect log_masker)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF >"$build.configure.log" 2>&1 &&
  ninja -C "$build" fuzz_targets >"$build.build.log" 2>&1 ||
  { echo "fuzz build failed:"; tail -n 40 "$build.configure.log" "$build.build.log"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/crashes"
failed=0
for target in "${targets[@]}"; do
  # The run grows its corpus: give it a copy, so the checked-in seeds stay as they are.
  mkdir -p "$work/$target/corpus"
  cp -r "$root/fuzz/corpus/$target/." "$work/$target/corpus/"
  log=$work/$target/log
  if "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
       -print_final_stats=1 -artifact_prefix="$work/$target/" "$work/$target/corpus" >"$log" 2>&1; then
    echo "fuzz $target: ok ($(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$') runs)"
  else
    failed=1
    echo "fuzz $target: FAILED"
    tail -n 30 "$log"
    for artifact in "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* \
                    "$work/$target"/oom-*; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$build/crashes/$target-$(basename "$artifact")"
      echo "  input kept: $build/crashes/$target-$(basename "$artifact")"
    done
  fi
done
exit $failed
