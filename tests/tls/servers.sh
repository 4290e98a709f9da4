#!/usr/bin/env bash
# Runs a TLS test program against local TLS servers: makes a test CA and the servers'
# certificates with the openssl command (so nothing in the repository expires), starts one
# `openssl s_server -www` per case on a free port, then runs
#   servers.sh WORKDIR PROGRAM [ARGS...]      (PROGRAM may be an emulator and its program)
# with CORVANE_TLS_TEST_DIR=WORKDIR, where ca.pem, other_ca.pem and servers.txt ("case port"
# per line) wait. The machine's trust store is never touched: the program trusts ca.pem
# itself.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: servers.sh WORKDIR PROGRAM [ARGS...]" >&2; exit 2; }
work=$(realpath -m "$1")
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

quiet() { "$@" >/dev/null 2>&1 || { echo "servers.sh: failed: $*" >&2; exit 2; }; }

# --- Certificates --------------------------------------------------------------------------
make_ca() {  # NAME CN
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
    -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
}
cat >ca.cnf <<'CNF'
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
# A leaf for the servers: NAME CA CN SAN START END (openssl ca's dates, YYMMDDHHMMSSZ).
make_leaf() {
  : >index.txt
  [ -f serial ] || echo 1000 >serial
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$4" \
    >"$1.ext"
  quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3"
  quiet openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.pem" -startdate "$5" -enddate "$6" -extfile "$1.ext" -notext
}
now_plus() { date -u -d "$1" +%y%m%d%H%M%SZ; }
start=$(now_plus "-1 day")
end=$(now_plus "+30 days")
right="DNS:localhost,IP:127.0.0.1,IP:::1"

make_ca ca "Corvane Test CA"
make_ca other_ca "Some Other CA"
make_leaf good ca localhost "$right" "$start" "$end"
make_leaf untrusted other_ca localhost "$right" "$start" "$end"
make_leaf expired ca localhost "$right" 200101000000Z 200201000000Z
make_leaf wrong_name ca wrong.example "DNS:wrong.example,IP:127.0.0.2" "$start" "$end"
# An IP host must be named by an IP-address SAN: neither a DNS SAN nor the CN will do.
make_leaf name_only ca 127.0.0.1 "DNS:localhost" "$start" "$end"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self_signed.key -out self_signed.pem \
  -days 30 -subj "/CN=localhost" -addext "subjectAltName=$right"

# --- Servers -------------------------------------------------------------------------------
: >servers.txt
# CASE CERT [s_server options...]; waits for the server's ACCEPT line to learn its port.
serve() {
  local name=$1 cert=$2
  shift 2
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
serve good good
serve resume good
serve asks_client_cert good -verify 1
serve untrusted untrusted
serve expired expired
serve wrong_name wrong_name
serve name_only name_only
serve self_signed self_signed
# TLS 1.0 alone; the system's OpenSSL settings would refuse it before our client could.
OPENSSL_CONF=/dev/null serve tls1_0 good -tls1 -cipher "DEFAULT@SECLEVEL=0"
# Make sure that server really speaks TLS 1.0, or its case would prove nothing.
tls1_port=$(sed -n 's/^tls1_0 //p' servers.txt)
OPENSSL_CONF=/dev/null openssl s_client -connect "127.0.0.1:$tls1_port" -tls1 \
  -cipher "DEFAULT@SECLEVEL=0" </dev/null 2>/dev/null | grep -q "Protocol *: TLSv1$" ||
  { echo "servers.sh: the TLS 1.0 server does not speak TLS 1.0" >&2; exit 2; }

export CORVANE_TLS_TEST_DIR=$work
"$@"
