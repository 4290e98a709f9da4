#!/usr/bin/env bash
# Writes the release into dist/: an archive per platform (stripped binaries, header,
# bindings, documents), their debug information, the C# package and SHA256SUMS. The same
# commit gives the same bytes, in whatever folder it is built (tools/release.sh
# --check-reproducible shows it).
#   tools/release.sh [--out DIR] [--from-builds LINUX WIN32 WIN64] [--without-windows-sandbox]
#   tools/release.sh --check-reproducible
# --from-builds: package these build trees (Linux, 32-bit and 64-bit Windows, in that
#   order; RelWithDebInfo), building what is stale with ninja and configuring a tree that
#   does not exist yet. Default: trees of its own under OUT/build-*.
# --without-windows-sandbox (or CORVANE_RELEASE_WITHOUT_WINDOWS_SANDBOX=1): the Windows
#   archives without corvane-sandbox.exe, which they otherwise must hold.
# --check-reproducible: copies the sources into a folder of its own, builds and packages
#   everything there from nothing, and compares its SHA256SUMS with OUT's (made first,
#   as without the flag). Long: three whole builds.
# Archive times are SOURCE_DATE_EPOCH, by default the time of the last commit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$root/dist
builds=()
without_win_sandbox=${CORVANE_RELEASE_WITHOUT_WINDOWS_SANDBOX:-}
check=
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --from-builds)
      [ $# -ge 4 ] || { echo "release: --from-builds takes three trees: LINUX WIN32 WIN64" >&2; exit 2; }
      builds=("$(realpath -m "$2")" "$(realpath -m "$3")" "$(realpath -m "$4")"); shift 4 ;;
    --without-windows-sandbox) without_win_sandbox=1; shift ;;
    --check-reproducible) check=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "release: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
jobs=${CORVANE_RELEASE_JOBS:-4}

fail() { echo "release: $*" >&2; exit 1; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    fail "no git history here to take the archives' time from: set SOURCE_DATE_EPOCH"
fi
export SOURCE_DATE_EPOCH

if [ -n "$check" ]; then
  flags=()
  [ -z "$without_win_sandbox" ] || flags+=(--without-windows-sandbox)
  [ ${#builds[@]} -eq 0 ] || flags+=(--from-builds "${builds[@]}")
  "$0" --out "$out" "${flags[@]}" || exit 1
  copy=$(mktemp -d "${TMPDIR:-/tmp}/corvane-reproduce.XXXXXX")
  echo "release: building again from nothing in $copy"
  # The files git knows, as they are now (uncommitted changes too).
  git -C "$root" ls-files -z | tar -C "$root" --null -T - -cf - | tar -C "$copy" -xf -
  again=()
  [ -z "$without_win_sandbox" ] || again+=(--without-windows-sandbox)
  "$copy/tools/release.sh" --out "$copy/dist" "${again[@]}" >"$copy/release.log" 2>&1 ||
    { tail -n 40 "$copy/release.log"; fail "the build in $copy failed (log: $copy/release.log)"; }
  if ! diff "$out/SHA256SUMS" "$copy/dist/SHA256SUMS"; then
    fail "not reproducible: $out and $copy/dist differ (left for inspection)"
  fi
  echo "release: reproducible: a build in $copy gave the same archives"
  rm -rf "$copy"
  exit 0
fi

# --- What each archive holds --------------------------------------------------------------
# One line a file: PLATFORMS (linux, windows or any), KIND, what it comes from, where it goes
# in the archive. KIND: a ninja target whose output in the tree's bin/ ships stripped (its
# debug information in the symbols archive); src, a file of the source tree; src?, one
# shipped when present; the Windows sandbox is sandbox-win, left out on request.
files='
linux    corvane          libcorvane.so             libcorvane.so
linux    AES              libAES.so                 libAES.so
linux    corvane-sandbox  corvane-sandbox           corvane-sandbox
linux    corvane-till     corvane-till              corvane-till
windows  corvane          Corvane.dll               Corvane.dll
windows  AES              AES.dll                   AES.dll
windows  sandbox-win      corvane-sandbox.exe       corvane-sandbox.exe
windows  corvane-till     corvane-till.exe          corvane-till.exe
any      src              include/corvane.h         include/corvane.h
any      src              bindings/README.md        bindings/README.md
any      src              bindings/csharp/Corvane.cs bindings/csharp/Corvane.cs
any      src              bindings/pascal/Corvane.pas bindings/pascal/Corvane.pas
any      src              bindings/python/corvane.py bindings/python/corvane.py
any      src              bindings/vb/Corvane.bas   bindings/vb/Corvane.bas
any      src              docs/integrating.md       docs/integrating.md
any      src              docs/console.png          docs/console.png
any      src              sandbox/README.md         docs/sandbox.md
any      src              tools/till/README.md      docs/till.md
any      src              README.md                 README.md
any      src?             CHANGELOG.md              CHANGELOG.md
'
platforms=(linux-x86_64 windows-x86 windows-x64)
declare -A toolchain=([linux-x86_64]="" [windows-x86]=cmake/mingw-i686.cmake
                      [windows-x64]=cmake/mingw-x86_64.cmake)
declare -A binutils=([linux-x86_64]="" [windows-x86]=i686-w64-mingw32-
                     [windows-x64]=x86_64-w64-mingw32-)
family() { case $1 in linux-*) echo linux ;; *) echo windows ;; esac; }
# The table's lines for one platform family: KIND FROM TO.
entries() {
  awk -v f="$1" -v nosandbox="$without_win_sandbox" \
    'NF == 4 && ($1 == f || $1 == "any") && !(nosandbox != "" && $2 == "sandbox-win") \
     { print $2, $3, $4 }' <<<"$files"
}
target_of() { [ "$1" = sandbox-win ] && echo corvane-sandbox || echo "$1"; }

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# --- The build trees ----------------------------------------------------------------------
# Trees of its own build only what ships; a tree named for it is configured as the test
# command configures it, with the tests, which it may build and run there later.
tests=ON
if [ ${#builds[@]} -eq 0 ]; then
  builds=("$out/build-linux-x86_64" "$out/build-windows-x86" "$out/build-windows-x64")
  tests=OFF
fi
mkdir -p "$out"
version=
for i in 0 1 2; do
  platform=${platforms[$i]} tree=${builds[$i]}
  chain=${toolchain[$platform]}
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    echo "release: configuring $tree ($platform)"
    mkdir -p "$tree"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCORVANE_TESTS=$tests")
    [ -z "$chain" ] || args+=("-DCMAKE_TOOLCHAIN_FILE=$root/$chain")
    cmake -S "$root" -B "$tree" -G Ninja "${args[@]}" >"$tree.configure.log" 2>&1 ||
      { tail -n 30 "$tree.configure.log"; fail "configuring $tree failed"; }
  fi
  # A tree of another checkout, kind or platform would ship something else.
  [ "$(realpath "$(cache_value "$tree" CMAKE_HOME_DIRECTORY)")" = "$root" ] ||
    fail "$tree is a build of $(cache_value "$tree" CMAKE_HOME_DIRECTORY), not of $root"
  [ "$(cache_value "$tree" CMAKE_BUILD_TYPE)" = RelWithDebInfo ] ||
    fail "$tree is a $(cache_value "$tree" CMAKE_BUILD_TYPE) build; releases are RelWithDebInfo"
  [ -z "$(cache_value "$tree" CORVANE_SANITIZE)" ] || fail "$tree is a sanitizer build"
  have=$(cache_value "$tree" CMAKE_TOOLCHAIN_FILE)
  [ "$(basename "${have:-none}")" = "$(basename "${chain:-none}")" ] ||
    fail "$tree is built with toolchain '${have:-none}', but $platform needs '${chain:-none}'"
  tree_version=$(cache_value "$tree" CMAKE_PROJECT_VERSION)
  [ -n "$tree_version" ] || fail "$tree has no project version in its cache"
  [ -z "$version" ] || [ "$version" = "$tree_version" ] ||
    fail "$tree is version $tree_version, another tree $version: builds of different commits"
  version=$tree_version
  targets=$(entries "$(family "$platform")" | awk '$1 != "src" && $1 != "src?" { print $1 }' |
            while read -r kind; do target_of "$kind"; done | sort -u)
  for target in $targets; do
    # grep reads it all: with -q it would stop early, and pipefail would blame ninja's SIGPIPE.
    if ! ninja -C "$tree" -t targets all 2>/dev/null | grep "^$target:" >/dev/null; then
      if [ "$target" = corvane-sandbox ] && [ "$(family "$platform")" = windows ]; then
        fail "$tree has no corvane-sandbox target for corvane-sandbox.exe, which the Windows" \
             "archives hold; --without-windows-sandbox leaves it out"
      fi
      fail "$tree has no target $target"
    fi
  done
  # shellcheck disable=SC2086  # the targets are words
  ninja -C "$tree" -j"$jobs" $targets >"$tree.release-build.log" 2>&1 ||
    { tail -n 30 "$tree.release-build.log"; fail "building $targets in $tree failed"; }
done

# --- Staging ------------------------------------------------------------------------------
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"
symbols=corvane-$version-symbols
for i in 0 1 2; do
  platform=${platforms[$i]} tree=${builds[$i]}
  name=corvane-$version-$platform
  dir=$stage/$name
  mkdir -p "$dir" "$stage/$symbols/$name"
  tools=${binutils[$platform]}
  while read -r kind from to; do
    mkdir -p "$(dirname "$dir/$to")"
    case $kind in
      src|src\?)
        if [ ! -f "$root/$from" ]; then
          [ "$kind" = "src?" ] && continue
          fail "$from, listed for $platform, is missing"
        fi
        cp "$root/$from" "$dir/$to"
        chmod 0644 "$dir/$to" ;;
      *)
        [ -f "$tree/bin/$from" ] || fail "$tree/bin/$from, listed for $platform, is missing"
        # The debug information apart, named in the stripped file with its checksum.
        debug=$stage/$symbols/$name/$to.debug
        "${tools}objcopy" --only-keep-debug "$tree/bin/$from" "$debug"
        "${tools}strip" --strip-all -o "$dir/$to" "$tree/bin/$from"
        (cd "$(dirname "$debug")" && "${tools}objcopy" --add-gnu-debuglink="$(basename "$debug")" "$dir/$to")
        chmod 0755 "$dir/$to"
        chmod 0644 "$debug" ;;
    esac
  done < <(entries "$(family "$platform")")
done

# The C# package: the binding as an assembly and the Windows libraries, the 32-bit and the
# 64-bit, each under its runtime folder.
id=Corvane
package=$stage/nupkg
mkdir -p "$package/lib/net45" "$package/build" "$package/_rels"
mcs -nologo -warnaserror -target:library -out:"$package/lib/net45/Corvane.Net.dll" \
  "$root/bindings/csharp/Corvane.cs" || fail "mcs could not build the C# binding"
python3 "$root/tools/release/fix_assembly_id.py" "$package/lib/net45/Corvane.Net.dll"
for platform in windows-x86 windows-x64; do
  native=$package/runtimes/${platform/windows/win}/native
  mkdir -p "$native"
  cp "$stage/corvane-$version-$platform/Corvane.dll" "$stage/corvane-$version-$platform/AES.dll" "$native/"
done
cp "$root/tools/release/Corvane.targets" "$package/build/$id.targets"
cat >"$package/$id.nuspec" <<XML
<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>$id</id>
    <version>$version</version>
    <authors>Corvane</authors>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>Corvane for C#: mobile payments, members, template messages and card coupons through the open-platform service, for Windows tills (32-bit and 64-bit). The assembly Corvane.Net.dll calls the native Corvane.dll.</description>
  </metadata>
</package>
XML
cat >"$package/_rels/.rels" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/$id.nuspec" Id="R0000000000000001" />
</Relationships>
XML
cat >"$package/[Content_Types].xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="targets" ContentType="application/octet" />
</Types>
XML
find "$package" -type f -exec chmod 0644 {} +

# --- Archives: sorted, one time, no owners ------------------------------------------------
find "$stage" -type d -exec chmod 0755 {} +
# zip keeps local DOS times: in UTC, from the one time given.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
make_tar() {  # ARCHIVE FOLDER (in the stage)
  (cd "$stage" && find "$2" -print0 | LC_ALL=C sort -z |
     tar --no-recursion --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
       --numeric-owner --null -cf - -T - | gzip -9 -n >"$1")
}
make_zip() {  # ARCHIVE FOLDER: the folder's files, from inside it (-r is the archive's root)
  local from=$2 prefix=
  [ "${3:-}" = -r ] || { from=$(dirname "$2"); prefix=$(basename "$2")/; }
  rm -f "$1"
  (cd "$stage/$from" && find "${prefix:-.}" -type f | sed 's|^\./||' | LC_ALL=C sort |
     TZ=UTC zip -X -D -nw -q -9 "$1" -@) || fail "zip failed for $1"
}
rm -f "$out"/corvane-*.zip "$out"/corvane-*.tar.gz "$out"/corvane-*.nupkg "$out/SHA256SUMS"
make_tar "$out/corvane-$version-linux-x86_64.tar.gz" "corvane-$version-linux-x86_64"
make_zip "$out/corvane-$version-windows-x86.zip" "corvane-$version-windows-x86"
make_zip "$out/corvane-$version-windows-x64.zip" "corvane-$version-windows-x64"
make_tar "$out/$symbols.tar.gz" "$symbols"
make_zip "$out/corvane-$version.nupkg" nupkg -r
(cd "$out" && LC_ALL=C sha256sum -- corvane-*.tar.gz corvane-*.zip corvane-*.nupkg |
   LC_ALL=C sort -k 2 >SHA256SUMS)
rm -rf "$stage"
echo "release: corvane $version in $out:"
sed 's/^[0-9a-f]*  /  /' "$out/SHA256SUMS"
