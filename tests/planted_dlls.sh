#!/usr/bin/env bash
# The system DLLs come from the system folder, never from the application's: each program
# runs from a folder that also holds a bcrypt.dll, a crypt32.dll and a secur32.dll that
# refuse to load, with Wine told to take a DLL found on the search path before its own
# (as Windows does). A plain import of any of them would not start.
#   planted_dlls.sh PLANTED_DLL WINE_RUN -- PROGRAM ARGS... [-- PROGRAM ARGS...]
# Each PROGRAM is copied with AES.dll from its folder.
set -uo pipefail
planted=$1 wine_run=$2
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-planted.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
while [ $# -gt 0 ]; do
  program=$1
  shift
  args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  folder=$work/$(basename "$program" .exe)
  mkdir -p "$folder"
  cp "$program" "$(dirname "$program")/AES.dll" "$folder/"
  for name in bcrypt crypt32 secur32; do cp "$planted" "$folder/$name.dll"; done
  if (cd "$folder" && CORVANE_WINE_DLL_OVERRIDES="bcrypt,crypt32,secur32=n,b" \
        "$wine_run" "./$(basename "$program")" "${args[@]}" >"$folder.log" 2>&1); then
    echo "planted_dlls: $(basename "$program"): ok"
  else
    echo "planted_dlls: FAILED: $(basename "$program") beside planted system DLLs" >&2
    tail -n 20 "$folder.log" >&2
    status=1
  fi
done
exit $status
