#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine. Quick when all is there.
set -euo pipefail

# googletest: the sources both builds compile gtest and gmock from (/usr/src/googletest).
packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev node-llhttp libssl-dev
          googletest libgtest-dev libbenchmark-dev libcpp-httplib-dev clang libclang-rt-14-dev
          valgrind openssl g++-mingw-w64-i686 wine wine32:i386 locales clang-format-14
          libgnutls30:i386  # Wine's Schannel is GnuTLS; only a recommendation of wine32
          g++-mingw-w64-x86-64 wine64  # the 64-bit Windows target, its tests under wine64
          libgnutls30:amd64  # the same for wine64 (a recommendation of libwine)
          fp-compiler fp-units-fcl  # SyncObjs: the Pascal binding's lock
          mono-mcs mono-runtime libmono-i18n-cjk4.0-cil python3
          zip unzip  # tools/release.sh: the Windows archives and the C# package
          chromium)  # the console's browser test (tests/browser)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm by command: a machine may have them from another build of nodejs, which
# Debian's npm package would conflict with.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
# The Linux code-page tests and benchmarks also run in a GBK locale.
ensure_gbk_locale() {
  locale -a 2>/dev/null | grep -qix 'zh_CN.gbk' && return 0
  [ "$(id -u)" -eq 0 ] || { echo "bootstrap: as root: localedef -i zh_CN -f GBK zh_CN.GBK" >&2; return 0; }
  localedef -i zh_CN -f GBK zh_CN.GBK >/dev/null 2>&1 || true
}

# puppeteer-core as package-lock.json pins it; skipped while node_modules is newer than
# the lock, so a second run downloads nothing.
browser_modules() {
  local dir
  dir="$(dirname "$0")/../tests/browser"
  [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ] && return 0
  # The machine's own trust store, not node's built-in list: a site's own CA (a proxy's)
  # lives there.
  (cd "$dir" && NODE_OPTIONS=--use-openssl-ca npm ci --no-audit --no-fund --loglevel=error) ||
    # Only the browser test needs them: it fails on its own, and the rest still runs.
    echo "bootstrap: npm ci failed in tests/browser; e2e_console will fail" >&2
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_gbk_locale
  browser_modules
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: please install as root: apt-get install ${missing[*]}" >&2
  echo "           (wine32 needs: dpkg --add-architecture i386 && apt-get update)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_gbk_locale
browser_modules
