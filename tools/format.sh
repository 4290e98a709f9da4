#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as clang-format 14 lays it out with
# the repo's .clang-format, and lists the files it would change. --fix rewrites them.
# Usage: tools/format.sh [--fix]
set -uo pipefail
cd "$(dirname "$0")/.."

# Other versions lay some constructs out differently, so only 14 decides.
format=$(command -v clang-format-14 || command -v clang-format) ||
  { echo "format: clang-format not found: run tools/bootstrap.sh" >&2; exit 2; }
"$format" --version | grep -q 'version 14\.' ||
  { echo "format: $format is not clang-format 14: $("$format" --version)" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "format: no tracked C or C++ files (not a git checkout?)" >&2; exit 2; }

if [ "${1:-}" = "--fix" ]; then
  "$format" -i -- "${files[@]}"
  exit
fi

unformatted=()
for file in "${files[@]}"; do
  "$format" --dry-run -Werror -- "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "format: ${#unformatted[@]} of ${#files[@]} files are not clang-formatted" \
       "(tools/format.sh --fix rewrites them):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format: all ${#files[@]} files clang-formatted"
