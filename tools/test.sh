#!/usr/bin/env bash
# Every test, on a fresh Debian machine too: installs what is missing, checks the layout
# (tools/format.sh), builds the Linux and the 32-bit Windows targets, and runs all tests (the
# Windows ones under Wine), ASan+UBSan over the suite, ThreadSanitizer over calls from
# several threads, valgrind over the exported boundary, short fuzz runs, and the release
# archives unpacked and run (tests/release).
# Usage: tools/test.sh [--quick]   (--quick: the layout and the Linux and Windows suites only)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
quick=${1:-}

bash tools/bootstrap.sh || exit 1

passed=0
failed=0
summary=()
# Runs ctest in a build tree and adds its counts to the totals.
run_ctest() {
  local label=$1 dir=$2; shift 2
  local log="$dir/ctest.log"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600 "$@") 2>&1 | tee "$log" | \
    grep -E '^(The following|[[:space:]]+[0-9]+ - |[0-9]+% tests)' || true
  local line
  line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1)); summary+=("$label: ctest did not run"); return
  fi
  local total bad
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  summary+=("$label: $line")
}
# Counts one extra check by its exit code.
run_check() {
  local label=$1; shift
  if "$@"; then passed=$((passed + 1)); summary+=("$label: ok")
  else failed=$((failed + 1)); summary+=("$label: FAILED"); fi
}
configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 &&
    ninja -C "$dir" -j"$jobs" >"$dir.build.log" 2>&1 ||
    { echo "build of $dir failed:"; tail -n 40 "$dir.configure.log" "$dir.build.log"; return 1; }
}

echo "== Layout (clang-format 14)"
run_check format bash tools/format.sh

echo "== Linux"
valgrind_pid=
if configure_and_build build; then
  run_ctest linux build
  # valgrind keeps to one core for a quarter of an hour: it runs beside the stages that
  # follow, on the Linux build, and reports at the end.
  if [ "$quick" != "--quick" ] && [ -x tools/valgrind.sh ]; then
    bash tools/valgrind.sh build >build/valgrind.log 2>&1 &
    valgrind_pid=$!
  fi
else failed=$((failed + 1)); summary+=("linux: build failed"); fi

echo "== Windows (32-bit, under Wine)"
export WINEPREFIX="$root/build-win/wineprefix"
trap 'wineserver -k >/dev/null 2>&1 || true; [ -z "$valgrind_pid" ] || kill "$valgrind_pid" 2>/dev/null' EXIT
if configure_and_build build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
     -DCORVANE_HOST_SANDBOX="$root/build/bin/corvane-sandbox"; then
  # One wineserver for the whole stage, made ready first: a test that starts while the last
  # program's server is shutting down meets a server that is going away.
  build-win/wine-run.sh cmd /c exit >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  run_ctest windows build-win
else failed=$((failed + 1)); summary+=("windows: build failed"); fi
wineserver -k >/dev/null 2>&1 || true

if [ "$quick" != "--quick" ]; then
  # From the trees above (build-win64 is configured and its shipped files built if the
  # stages above made none). The Windows archives hold corvane-sandbox.exe, and their demos
  # run against it.
  echo "== Release archives, unpacked and run (tests/release)"
  run_check release env CORVANE_RELEASE_JOBS="$jobs" \
    bash tests/release/release_test.sh --from-builds build build-win build-win64

  echo "== Linux, AddressSanitizer and UndefinedBehaviorSanitizer"
  if configure_and_build build-asan -DCORVANE_SANITIZE=address,undefined; then
    ASAN_OPTIONS=detect_leaks=1 run_ctest sanitizers build-asan -E 'e2e|till'
  else failed=$((failed + 1)); summary+=("sanitizers: build failed"); fi

  echo "== Linux, ThreadSanitizer over calls from several threads"
  if cmake -S "$root" -B build-tsan -G Ninja -DCORVANE_SANITIZE=thread >build-tsan.configure.log 2>&1 &&
     ninja -C build-tsan -j"$jobs" threads_test >build-tsan.build.log 2>&1; then
    run_check threads build-tsan/bin/threads_test
  else failed=$((failed + 1)); summary+=("threads: build failed"); fi

  if [ -x tools/fuzz.sh ]; then
    echo "== fuzz targets, short runs over the seed corpus"
    run_check fuzz bash tools/fuzz.sh --seconds 10
  fi
  if [ -n "$valgrind_pid" ]; then
    echo "== valgrind memcheck over the exported boundary (ran beside the stages above)"
    run_check valgrind wait "$valgrind_pid"
    valgrind_pid=
    cat build/valgrind.log
  fi
fi

echo
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
