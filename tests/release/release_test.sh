#!/usr/bin/env bash
# The release as a till vendor gets it. Packages twice from the same build trees (the same
# bytes both times), checks SHA256SUMS with sha256sum -c, then unpacks each archive into an
# empty folder and runs it from there alone: the till's demo against that archive's
# sandbox on a free port (a settings file beside the library), the Windows archives under
# Wine, and the library's version through the till. Also: each shipped binary is stripped
# and names its debug file in the symbols archive, no folder of the build machine is in
# any file, and the C# package holds what NuGet and a .NET Framework project need.
#   release_test.sh [tools/release.sh options], e.g. --from-builds build build-win build-win64
# WINE32_PREFIX, WINE64_PREFIX: the Wine prefixes (32-bit, 64-bit) to run the Windows
# archives in; default build-win/wineprefix and build-win64/wineprefix (made if missing).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-release-test.XXXXXX")
pid=
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
status=0
failed() { echo "release_test: FAILED: $*" >&2; status=1; }

# --- Packaging twice gives the same bytes; the sums check ----------------------------------
for run in first second; do
  "$root/tools/release.sh" --out "$work/$run" "$@" >"$work/$run.log" 2>&1 ||
    { cat "$work/$run.log" >&2; echo "release_test: tools/release.sh failed" >&2; exit 1; }
done
dist=$work/first
cat "$work/first.log"
# Left out only on request: without the request, a missing Windows sandbox stops the
# release, named. (Once it is built, this says the request is no longer needed.)
if [ -n "${CORVANE_RELEASE_WITHOUT_WINDOWS_SANDBOX:-}" ]; then
  options=()
  for option in "$@"; do [ "$option" = --without-windows-sandbox ] || options+=("$option"); done
  if out=$(env -u CORVANE_RELEASE_WITHOUT_WINDOWS_SANDBOX "$root/tools/release.sh" \
             --out "$work/required" "${options[@]}" 2>&1); then
    failed "corvane-sandbox.exe is built now: stop leaving it out (CORVANE_RELEASE_WITHOUT_WINDOWS_SANDBOX)"
  elif ! grep -q 'corvane-sandbox.exe' <<<"$out"; then
    echo "$out" >&2
    failed "the release stopped without naming the missing corvane-sandbox.exe"
  fi
fi
cmp -s "$dist/SHA256SUMS" "$work/second/SHA256SUMS" ||
  failed "packaging twice from the same builds gave different archives: $(diff "$dist/SHA256SUMS" "$work/second/SHA256SUMS")"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || failed "sha256sum -c SHA256SUMS"
version=$(sed -n 's/.*  corvane-\(.*\)-linux-x86_64\.tar\.gz$/\1/p' "$dist/SHA256SUMS")
[ -n "$version" ] || { echo "release_test: no Linux archive in SHA256SUMS" >&2; exit 1; }
for name in "corvane-$version-windows-x86.zip" "corvane-$version-windows-x64.zip" \
            "corvane-$version-symbols.tar.gz" "corvane-$version.nupkg"; do
  grep -q "  $name\$" "$dist/SHA256SUMS" || failed "SHA256SUMS does not list $name"
done

# --- Each archive in a folder of its own ---------------------------------------------------
unpacked=$work/unpacked
mkdir -p "$unpacked/linux" "$unpacked/x86" "$unpacked/x64" "$unpacked/symbols" "$unpacked/nupkg"
tar -xzf "$dist/corvane-$version-linux-x86_64.tar.gz" -C "$unpacked/linux"
unzip -q "$dist/corvane-$version-windows-x86.zip" -d "$unpacked/x86"
unzip -q "$dist/corvane-$version-windows-x64.zip" -d "$unpacked/x64"
tar -xzf "$dist/corvane-$version-symbols.tar.gz" -C "$unpacked/symbols"
unzip -q "$dist/corvane-$version.nupkg" -d "$unpacked/nupkg"
linux=$unpacked/linux/corvane-$version-linux-x86_64
x86=$unpacked/x86/corvane-$version-windows-x86
x64=$unpacked/x64/corvane-$version-windows-x64
common=(include/corvane.h bindings/csharp/Corvane.cs bindings/python/corvane.py
        bindings/pascal/Corvane.pas bindings/vb/Corvane.bas docs/integrating.md README.md)
[ ! -f "$root/CHANGELOG.md" ] || common+=(CHANGELOG.md)
for dir in "$linux" "$x86" "$x64"; do
  for file in "${common[@]}"; do
    cmp -s "$root/$file" "$dir/$file" || failed "$(basename "$dir") lacks $file as the sources have it"
  done
done

# No folder of the build machine in any file: the source tree's and the build trees'.
machine_paths=("$root")
while [ $# -gt 0 ]; do
  [ "$1" != --from-builds ] || machine_paths+=("$(realpath -m "$2")" "$(realpath -m "$3")" "$(realpath -m "$4")")
  shift
done
for path in "${machine_paths[@]}"; do
  leaks=$(grep -rlF "$path" "$unpacked" | sed "s|^$unpacked/||")
  [ -z "$leaks" ] || failed "$path is written in: $leaks"
done

python3 "$here/check_release.py" symbols "$linux" "$unpacked/symbols/corvane-$version-symbols/corvane-$version-linux-x86_64" \
  objcopy libcorvane.so libAES.so corvane-sandbox corvane-till || failed "Linux symbols"
for arch in x86 x64; do
  case $arch in x86) dir=$x86 tools=i686-w64-mingw32- ;; x64) dir=$x64 tools=x86_64-w64-mingw32- ;; esac
  bins=(Corvane.dll AES.dll corvane-till.exe)
  [ ! -f "$dir/corvane-sandbox.exe" ] || bins+=(corvane-sandbox.exe)
  python3 "$here/check_release.py" symbols "$dir" \
    "$unpacked/symbols/corvane-$version-symbols/corvane-$version-windows-$arch" "${tools}objcopy" "${bins[@]}" ||
    failed "windows-$arch symbols"
done
python3 "$here/check_release.py" nupkg "$unpacked/nupkg" "$version" "$x86" "$x64" || failed "the C# package"

# The package's assembly, referenced by a program, reaches the (Linux) library.
if mcs -nologo -r:"$unpacked/nupkg/lib/net45/Corvane.Net.dll" -out:"$work/UsePackage.exe" "$here/UsePackage.cs"; then
  cp "$unpacked/nupkg/lib/net45/Corvane.Net.dll" "$work/"
  LD_LIBRARY_PATH=$linux mono "$work/UsePackage.exe" || failed "the package's assembly did not call the library"
else failed "a program could not be built against the package's assembly"; fi

# --- The demo, from each unpacked folder alone ---------------------------------------------
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# start_sandbox DIR COMMAND...: the sandbox, in DIR, reading the settings file there.
start_sandbox() {
  local dir=$1; shift
  (cd "$dir" && exec "$@" >"$work/sandbox.log" 2>&1) &
  pid=$!
  for _ in $(seq 300); do
    listening && return 0
    kill -0 "$pid" 2>/dev/null || { pid=; return 1; }
    sleep 0.1
  done
  return 1
}
stop_sandbox() { [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=; }; }
# session LABEL DIR SETTINGS_FILE SANDBOX... -- TILL...: a demo and the version, in DIR alone.
session() {
  local label=$1 dir=$2 settings=$3; shift 3
  local sandbox=()
  while [ "$1" != -- ]; do sandbox+=("$1"); shift; done
  shift
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '[service]\nendpoint = http://127.0.0.1:%s\n' "$port" >"$dir/$settings"
  if ! start_sandbox "$dir" "${sandbox[@]}" --config "$settings"; then
    failed "$label: the sandbox did not listen on $port"; stop_sandbox; return
  fi
  if ! (cd "$dir" && "$@" demo >"$work/$label.demo" 2>&1) ||
     ! grep -q 'all as expected' "$work/$label.demo"; then
    cat "$work/$label.demo" >&2
    failed "$label: the demo"
  fi
  tail -n 1 "$work/$label.demo"
  # The library says its version. (Enabled by itself once the till knows the export.)
  local out
  out=$(cd "$dir" && "$@" exports | tr -d '\r' | sed -n 's/^GetLibraryVersion .*\*\([A-Za-z]*\).*/\1/p')
  if [ -n "$out" ]; then
    (cd "$dir" && echo "GetLibraryVersion => $out=$version" | "$@" run >"$work/$label.version" 2>&1) ||
      { cat "$work/$label.version" >&2; failed "$label: GetLibraryVersion is not $version"; }
  else
    echo "release_test: $label: the library has no GetLibraryVersion yet; not checked"
  fi
  stop_sandbox
}

( unset LD_LIBRARY_PATH CORVANE_CONFIG
  session linux "$linux" corvane.ini ./corvane-sandbox -- ./corvane-till
  exit $status ) || status=1

# A Windows program under Wine in code page 936, finding nothing but what its own folder
# holds: a command of its own per prefix, so that the sandbox's process is Wine's.
wine_command() {  # FILE PREFIX ARCH
  if [ ! -f "$2/system.reg" ]; then
    mkdir -p "$2"
    WINEPREFIX=$2 WINEARCH=$3 WINEDEBUG=-all wineboot --init >/dev/null 2>&1
    WINEPREFIX=$2 wineserver -w
  fi
  cat >"$1" <<SH
#!/bin/sh
unset WINEPATH CORVANE_CONFIG
export WINEPREFIX="$2" WINEARCH=$3 WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "\$@"
SH
  chmod +x "$1"
}
for arch in x86 x64; do
  case $arch in
    x86) dir=$x86 prefix=${WINE32_PREFIX:-$root/build-win/wineprefix} wine_arch=win32 ;;
    x64) dir=$x64 prefix=${WINE64_PREFIX:-$root/build-win64/wineprefix} wine_arch=win64 ;;
  esac
  if [ $arch = x64 ] && [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null; then
    echo "release_test: no wine64 here: windows-x64 not run"; continue
  fi
  wine_command "$work/wine-$arch" "$prefix" "$wine_arch"
  if [ -f "$dir/corvane-sandbox.exe" ]; then
    sandbox=("$work/wine-$arch" ./corvane-sandbox.exe)
  else
    # Released without it (--without-windows-sandbox): the Linux archive's stands in.
    sandbox=("$linux/corvane-sandbox")
  fi
  ( session "windows-$arch" "$dir" Corvane.ini "${sandbox[@]}" -- "$work/wine-$arch" ./corvane-till.exe
    exit $status ) || status=1
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
done

[ $status -eq 0 ] && echo "release_test: corvane $version: every archive as it should be" ||
  echo "release_test: FAILED" >&2
exit $status
