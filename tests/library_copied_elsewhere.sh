#!/usr/bin/env bash
# The shipped pair, copied into a folder of its own, loads there in a process without
# LD_LIBRARY_PATH: libcorvane.so finds libAES.so beside itself (its RUNPATH is exactly
# $ORIGIN), never the one in the build tree.
#   library_copied_elsewhere.sh LIBCORVANE LIBAES
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: library_copied_elsewhere.sh LIBCORVANE LIBAES" >&2; exit 2; }
dir=$(realpath "$(mktemp -d)")
trap 'rm -rf "$dir"' EXIT
cp "$1" "$2" "$dir/"

paths=$(readelf -d "$dir/libcorvane.so" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p')
if [ "$paths" != 'RUNPATH $ORIGIN' ]; then
  echo "libcorvane.so's search path is '$paths', not 'RUNPATH \$ORIGIN'" >&2
  exit 1
fi

cd "$dir"
env -u LD_LIBRARY_PATH python3 - "$dir" <<'PY'
import ctypes, os, sys
folder = sys.argv[1]
library = ctypes.CDLL(os.path.join(folder, "libcorvane.so"))
library.SetOutputLimit(0)
with open("/proc/self/maps") as maps:
    aes = {line.split()[-1] for line in maps if line.rstrip().endswith("/libAES.so")}
if aes != {os.path.join(folder, "libAES.so")}:
    sys.exit(f"libAES.so came from {sorted(aes)}, not from {folder}")
print("loaded from", folder)
PY
