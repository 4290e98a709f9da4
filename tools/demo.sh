#!/usr/bin/env bash
# The main job: on a fresh Debian machine, sets everything up, builds, starts the sandbox
# service on 127.0.0.1:8810 and runs a whole cashier's session through the real library.
# Exits non-zero when any step of the session does not behave as expected.
#   demo.sh [--https] [corvane-till options]
# --https: the same session over https. A CA and a certificate for localhost are made
# afresh with the openssl command (tests/support/make_tls_certs.sh), and build-https/ holds
# a library built for https://localhost:8810 with that CA compiled in (CORVANE_TLS_CA_FILE),
# as an operator with a private CA would build it; the sandbox serves the certificate.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
configure=()
sandbox_tls=()
if [ "${1:-}" = "--https" ]; then
  shift
  build=build-https
  certs=$PWD/$build/tls-certs
  bash tools/bootstrap.sh
  bash tests/support/make_tls_certs.sh "$certs"
  configure=(-DCORVANE_TESTS=OFF -DCORVANE_ENDPOINT=https://localhost:8810
             "-DCORVANE_TLS_CA_FILE=$certs/ca.pem")
  sandbox_tls=(--tls-cert "$certs/localhost.pem" --tls-key "$certs/localhost.key")
else
  bash tools/bootstrap.sh
fi
cmake -S . -B $build -G Ninja "${configure[@]}" >$build.configure.log 2>&1 ||
  { tail -n 40 $build.configure.log; exit 1; }
ninja -C $build corvane corvane-sandbox corvane-till >$build.build.log 2>&1 ||
  { tail -n 40 $build.build.log; exit 1; }

port=8810
if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then
  echo "demo: something already listens on 127.0.0.1:$port; stop it first" >&2
  exit 1
fi
$build/bin/corvane-sandbox --port $port --log $build/sandbox.log "${sandbox_tls[@]}" &
sandbox=$!
trap 'kill $sandbox 2>/dev/null; wait $sandbox 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
  kill -0 $sandbox 2>/dev/null || { echo "demo: the sandbox did not start" >&2; exit 1; }
  sleep 0.1
done

$build/bin/corvane-till demo "$@"
