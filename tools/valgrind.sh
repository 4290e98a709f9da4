#!/usr/bin/env bash
# Runs the test programs of the exported boundary under valgrind memcheck: any memory error
# or definite/indirect leak fails. Suppressions cover third-party one-time allocations only.
# Usage: tools/valgrind.sh [BUILD_DIR]   (default: build)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
programs=(bad_input_test token_exports_test secondary_exports_test payment_exports_test)
# bad_input_test over the first export of each shape (which parameters are outputs), as the
# test program picks them from the export table: all of them with 1 MiB texts would take valgrind
# the better part of an hour, and the shapes share every code path that matters here.
declare -A filters=(
  [bad_input_test]='FirstOfShape/*'
)

command -v valgrind >/dev/null || { echo "valgrind not installed (tools/bootstrap.sh)" >&2; exit 1; }
failed=0
for program in "${programs[@]}"; do
  binary=$build/bin/$program
  if [ ! -x "$binary" ]; then
    echo "valgrind $program: not built in $build"; failed=1; continue
  fi
  log=$(mktemp)
  args=()
  [ -n "${filters[$program]:-}" ] && args+=("--gtest_filter=${filters[$program]}")
  if valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
       --show-leak-kinds=definite,indirect --track-fds=no --num-callers=30 \
       --suppressions=tools/valgrind.supp "$binary" "${args[@]}" >"$log" 2>&1; then
    echo "valgrind $program: ok"
  else
    failed=1
    echo "valgrind $program: FAILED"
    grep -E '^==[0-9]+==' "$log" | head -n 80
    grep -E '^\[  FAILED|Failure' "$log" | head -n 20
  fi
  rm -f "$log"
done
exit $failed
