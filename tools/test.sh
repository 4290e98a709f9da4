#!/usr/bin/env bash
# Every test, on a fresh Debian machine too: installs what is missing, checks the layout
# (tools/format.sh), builds the Linux and the 32- and 64-bit Windows targets, and runs all
# tests (the Windows ones under Wine), ASan+UBSan over the suite, ThreadSanitizer over calls
# from several threads, valgrind over the exported boundary, short fuzz runs, and the release
# archives unpacked and run (tests/release).
# Usage: tools/test.sh [--quick]   (--quick: the layout and the Linux and both Windows suites)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
quick=${1:-}

bash tools/bootstrap.sh || exit 1

passed=0
failed=0
summary=()
# Each stage's heading carries the minutes since the start, so a slow machine's log shows
# where its time went.
started=$SECONDS
stage() { printf '== %s  [%d:%02d]\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }
# Runs ctest in a build tree and adds its counts to the totals.
run_ctest() {
  local label=$1 dir=$2; shift 2
  local log="$dir/ctest.log"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600 "$@") 2>&1 | tee "$log" | \
    grep -E '^(The following|[[:space:]]+[0-9]+ - |[0-9]+% tests)' || true
  count_ctest "$label" "$log"
}
# Runs ctest in a build tree into LOG only, for a run beside another stage.
ctest_to_log() {
  local dir=$1 log=$2; shift 2
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600 "$@") >"$log" 2>&1
}
# Shows a ctest log's verdicts and adds its counts to the totals.
count_ctest() {
  local label=$1 log=$2
  grep -E '^(The following|[[:space:]]+[0-9]+ - |[0-9]+% tests)' "$log" || true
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
# A Windows tree: its toolchain, and the Linux build's sandbox for its end-to-end tests.
configure_windows() {
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2.cmake" \
    -DCORVANE_HOST_SANDBOX="$root/build/bin/corvane-sandbox" >"$1.configure.log" 2>&1 ||
    { echo "configure of $1 failed:"; tail -n 40 "$1.configure.log"; return 1; }
}
build_windows() {
  ninja -C "$1" -j"$jobs" >"$1.build.log" 2>&1 ||
    { echo "build of $1 failed:"; tail -n 40 "$1.build.log"; return 1; }
}
# A Windows tree's prefix made ready and one wineserver kept for the whole stage: a test
# that starts while the last program's server is shutting down meets a server going away.
start_wine() {
  "$1/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
  WINEPREFIX="$root/$1/wineprefix" wineserver -p >/dev/null 2>&1 || true
}
stop_wine() { WINEPREFIX="$root/$1/wineprefix" wineserver -k >/dev/null 2>&1 || true; }
# A ctest regex of the tree's tests on fixed ports (a port lock, or the https sandboxes'
# fixture): ctest keeps them apart within one run only, so two runs side by side must not
# both have them. Matches nothing when there are none.
fixed_port_tests() {
  (cd "$1" && ctest --show-only=json-v1) | python3 -c '
import json, sys
names = []
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    fixtures = sum((props.get(k, []) for k in ("FIXTURES_REQUIRED", "FIXTURES_SETUP",
                                               "FIXTURES_CLEANUP")), [])
    if any(lock.startswith("port") for lock in props.get("RESOURCE_LOCK", [])) or \
            "tls_sandbox" in fixtures:
        names.append(test["name"])
print("^(" + "|".join(names) + ")$" if names else "^$")'
}

stage "Layout (clang-format 14)"
run_check format bash tools/format.sh

stage "Linux"
valgrind_pid=
if configure_and_build build; then
  stage "Linux tests"
  run_ctest linux build
  # valgrind keeps to one core for a quarter of an hour: it runs beside the stages that
  # follow, on the Linux build, and reports at the end.
  if [ "$quick" != "--quick" ] && [ -x tools/valgrind.sh ]; then
    bash tools/valgrind.sh build >build/valgrind.log 2>&1 &
    valgrind_pid=$!
  fi
else failed=$((failed + 1)); summary+=("linux: build failed"); fi

stage "Windows builds (32- and 64-bit)"
# Both trees configured side by side (a configure is mostly one core waiting on compiler
# checks), then built one after the other.
trap 'stop_wine build-win; stop_wine build-win64; [ -z "$valgrind_pid" ] || kill "$valgrind_pid" 2>/dev/null' EXIT
configure_windows build-win mingw-i686 & configure32=$!
configure_windows build-win64 mingw-x86_64 & configure64=$!
win32_built=; win64_built=
wait "$configure32" && build_windows build-win && win32_built=1
wait "$configure64" && build_windows build-win64 && win64_built=1
# The two suites run side by side: each is one long program's core and a tail of short ones,
# so together they keep both cores busy. The 64-bit tests on fixed ports wait for the 32-bit
# run to end.
stage "Windows (32-bit, under Wine)"
win64_fixed='^$'
if [ -n "$win64_built" ]; then
  start_wine build-win64
  win64_fixed=$(fixed_port_tests build-win64)
  ctest_to_log build-win64 build-win64/ctest.log -E "$win64_fixed" &
  win64_pid=$!
fi
if [ -n "$win32_built" ]; then
  start_wine build-win
  run_ctest windows build-win
else failed=$((failed + 1)); summary+=("windows: build failed"); fi
stop_wine build-win

stage "Windows (64-bit, under wine64)"
if [ -n "$win64_built" ]; then
  wait "$win64_pid"
  count_ctest windows64 build-win64/ctest.log
  if [ "$win64_fixed" != '^$' ]; then
    ctest_to_log build-win64 build-win64/ctest-fixed-ports.log -R "$win64_fixed"
    count_ctest "windows64, fixed ports" build-win64/ctest-fixed-ports.log
  fi
else failed=$((failed + 1)); summary+=("windows64: build failed"); fi
stop_wine build-win64

if [ "$quick" != "--quick" ]; then
  # From the trees above (build-win64 is configured and its shipped files built if the
  # stages above made none). The Windows archives hold corvane-sandbox.exe, and their demos
  # run against it.
  stage "Release archives, unpacked and run (tests/release)"
  run_check release env CORVANE_RELEASE_JOBS="$jobs" \
    bash tests/release/release_test.sh --from-builds build build-win build-win64

  stage "Linux, AddressSanitizer and UndefinedBehaviorSanitizer"
  if configure_and_build build-asan -DCORVANE_SANITIZE=address,undefined; then
    ASAN_OPTIONS=detect_leaks=1 run_ctest sanitizers build-asan -E 'e2e|till'
  else failed=$((failed + 1)); summary+=("sanitizers: build failed"); fi

  stage "Linux, ThreadSanitizer over calls from several threads"
  if cmake -S "$root" -B build-tsan -G Ninja -DCORVANE_SANITIZE=thread >build-tsan.configure.log 2>&1 &&
     ninja -C build-tsan -j"$jobs" threads_test >build-tsan.build.log 2>&1; then
    run_check threads build-tsan/bin/threads_test
  else failed=$((failed + 1)); summary+=("threads: build failed"); fi

  if [ -x tools/fuzz.sh ]; then
    stage "fuzz targets, short runs over the seed corpus"
    run_check fuzz bash tools/fuzz.sh --seconds 10
  fi
  if [ -n "$valgrind_pid" ]; then
    stage "valgrind memcheck over the exported boundary (ran beside the stages above)"
    run_check valgrind wait "$valgrind_pid"
    valgrind_pid=
    cat build/valgrind.log
  fi
fi

stage "Done"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
