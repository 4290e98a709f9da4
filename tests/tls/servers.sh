#!/usr/bin/env bash
# Runs a TLS test program against local TLS servers: makes the test certificates with
# make_tls_certs.sh (so nothing in the repository expires), starts one `openssl s_server -www`
# per case on a free port, then runs
#   servers.sh WORKDIR PROGRAM [ARGS...]      (PROGRAM may be an emulator and its program)
# with CORVANE_TLS_TEST_DIR=WORKDIR, where ca.pem, other-ca.pem and servers.txt ("case port"
# per line) wait. The machine's trust store is never touched: the program trusts ca.pem
# itself.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: servers.sh WORKDIR PROGRAM [ARGS...]" >&2; exit 2; }
work=$(realpath -m "$1")
support=$(realpath "$(dirname "$0")/../support")
shift
# The program runs from the work folder: anchor relative paths to it first.
args=()
for arg in "$@"; do [ -e "$arg" ] && args+=("$(realpath "$arg")") || args+=("$arg"); done
set -- "${args[@]}"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
pids=()
stop_servers() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_servers EXIT

# The certificates, as the Linux TLS tests have them.
bash "$support/make_tls_certs.sh" .

# --- Servers -------------------------------------------------------------------------------
: >servers.txt
# CASE CERT [s_server options...]; waits for the server's ACCEPT line to learn its port.
serve() {
  local name=$1 cert=$2
  shift 2
  # The log exists before the server does: the loop below may read it before the
  # background server's own redirection has made it, and a failed read ends this script.
  : >"$name.log"
  openssl s_server -www -accept 0 -cert "$cert.pem" -key "$cert.key" "$@" \
    >"$name.log" 2>&1 </dev/null &
  pids+=($!)
  local port=
  for _ in $(seq 200); do
    port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$name.log")
    [ -n "$port" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "servers.sh: $name did not start:" >&2; cat "$name.log" >&2; exit 2; }
  echo "$name $port" >>servers.txt
}
serve good localhost
serve resume localhost
serve resume_by_port localhost
serve asks_client_cert localhost -verify 1
serve untrusted untrusted
serve expired expired
serve wrong_name wrong-name
serve name_only name-only
serve cn_only cn-only
serve self_signed self-signed
# TLS 1.0 alone; the system's OpenSSL settings would refuse it before our client could.
OPENSSL_CONF=/dev/null serve tls1_0 localhost -tls1 -cipher "DEFAULT@SECLEVEL=0"
# Make sure that server really speaks TLS 1.0, or its case would prove nothing.
tls1_port=$(sed -n 's/^tls1_0 //p' servers.txt)
OPENSSL_CONF=/dev/null openssl s_client -connect "127.0.0.1:$tls1_port" -tls1 \
  -cipher "DEFAULT@SECLEVEL=0" </dev/null 2>/dev/null | grep -q "Protocol *: TLSv1$" ||
  { echo "servers.sh: the TLS 1.0 server does not speak TLS 1.0" >&2; exit 2; }

export CORVANE_TLS_TEST_DIR=$work
"$@"
