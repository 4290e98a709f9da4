#!/usr/bin/env bash
# The shipped pair, copied into a folder of its own, loads there in a process without
# LD_LIBRARY_PATH: libcorvane.so finds libAES.so beside itself (its RUNPATH is exactly
# $ORIGIN), never the one in the build tree. The till loads it, as a host does.
#   library_copied_elsewhere.sh LIBCORVANE LIBAES TILL
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: library_copied_elsewhere.sh LIBCORVANE LIBAES TILL" >&2; exit 2; }
till=$(realpath "$3")
dir=$(realpath "$(mktemp -d)")
trap 'rm -rf "$dir"' EXIT
cp "$1" "$2" "$dir/"

paths=$(readelf -d "$dir/libcorvane.so" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\1 \2/p')
if [ "$paths" != 'RUNPATH $ORIGIN' ]; then
  echo "libcorvane.so's search path is '$paths', not 'RUNPATH \$ORIGIN'" >&2
  exit 1
fi

# The dynamic loader names each library it starts (glibc: "calling init: PATH").
cd "$dir"
echo 'SetTokenEx accessToken=A refreshToken=R apiKey=K expiresInText=7200 => result=1' |
  env -u LD_LIBRARY_PATH LD_DEBUG=libs LD_DEBUG_OUTPUT="$dir/loader" \
    "$till" --library "$dir/libcorvane.so" run
started=$(sed -n 's/.*calling init: \(.*libAES\.so\)$/\1/p' "$dir"/loader.*)
if [ "$started" != "$dir/libAES.so" ]; then
  echo "libAES.so came from '$started', not from $dir" >&2
  exit 1
fi
echo "loaded from $dir"
