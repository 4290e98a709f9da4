#!/usr/bin/env bash
# The host-side https servers of the tls_sandbox fixtures: a sandbox serving https on
# 127.0.0.1:PORT with the certificate CERT (localhost unless given) that make_tls_certs.sh
# made in CERTS. They are the https peers a Windows build's tests (under Wine) can reach,
# and Linux's too. Each port has its own pid and log files in CERTS.
#   tls_sandbox.sh start SANDBOX CERTS PORT [CERT]
#   tls_sandbox.sh stop CERTS PORT
set -euo pipefail
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
case ${1:-} in
  start)
    [ $# -eq 4 ] || [ $# -eq 5 ] ||
      { echo "usage: tls_sandbox.sh start SANDBOX CERTS PORT [CERT]" >&2; exit 2; }
    sandbox=$2 certs=$3 port=$4 cert=${5:-localhost}
    if listening "$port"; then
      echo "tls_sandbox: something already listens on 127.0.0.1:$port" >&2
      exit 1
    fi
    pid=$certs/sandbox-$port.pid log=$certs/sandbox-$port.log
    # Nothing of ctest's own descriptors: ctest waits for those to close.
    "$sandbox" --port "$port" --tls-cert "$certs/$cert.pem" --tls-key "$certs/$cert.key" \
      </dev/null >"$log" 2>&1 &
    echo $! >"$pid"
    for _ in $(seq 100); do
      listening "$port" && exit 0
      kill -0 "$(cat "$pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "tls_sandbox: the sandbox did not listen on $port (see $log)" >&2
    exit 1 ;;
  stop)
    [ $# -eq 3 ] || { echo "usage: tls_sandbox.sh stop CERTS PORT" >&2; exit 2; }
    pid=$2/sandbox-$3.pid
    [ -f "$pid" ] || exit 0
    kill "$(cat "$pid")" 2>/dev/null || true
    # Gone, so its port is free, before another run's start looks at it.
    for _ in $(seq 100); do
      kill -0 "$(cat "$pid")" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$pid" ;;
  *)
    echo "usage: tls_sandbox.sh start SANDBOX CERTS PORT [CERT] | stop CERTS PORT" >&2
    exit 2 ;;
esac
