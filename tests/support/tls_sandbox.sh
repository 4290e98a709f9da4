#!/usr/bin/env bash
# The host-side https server of the tls_sandbox fixture: a sandbox serving https on
# 127.0.0.1:PORT with the certificate for localhost that make_tls_certs.sh made in CERTS.
# It is the https peer a Windows build's tests (under Wine) can reach, and Linux's too.
#   tls_sandbox.sh start SANDBOX CERTS PORT
#   tls_sandbox.sh stop CERTS
set -euo pipefail
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
case ${1:-} in
  start)
    [ $# -eq 4 ] || { echo "usage: tls_sandbox.sh start SANDBOX CERTS PORT" >&2; exit 2; }
    sandbox=$2 certs=$3 port=$4
    if listening "$port"; then
      echo "tls_sandbox: something already listens on 127.0.0.1:$port" >&2
      exit 1
    fi
    # Nothing of ctest's own descriptors: ctest waits for those to close.
    "$sandbox" --port "$port" --tls-cert "$certs/localhost.pem" --tls-key "$certs/localhost.key" \
      </dev/null >"$certs/sandbox.log" 2>&1 &
    echo $! >"$certs/sandbox.pid"
    for _ in $(seq 100); do
      listening "$port" && exit 0
      kill -0 "$(cat "$certs/sandbox.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "tls_sandbox: the sandbox did not listen on $port (see $certs/sandbox.log)" >&2
    exit 1 ;;
  stop)
    [ $# -eq 2 ] || { echo "usage: tls_sandbox.sh stop CERTS" >&2; exit 2; }
    [ -f "$2/sandbox.pid" ] || exit 0
    kill "$(cat "$2/sandbox.pid")" 2>/dev/null || true
    rm -f "$2/sandbox.pid" ;;
  *)
    echo "usage: tls_sandbox.sh start SANDBOX CERTS PORT | stop CERTS" >&2
    exit 2 ;;
esac
