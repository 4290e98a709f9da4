#!/usr/bin/env bash
# Runs COMMAND against a freshly started sandbox on 127.0.0.1:PORT, the port the library
# was built to reach (bindings/CMakeLists.txt takes it from CORVANE_ENDPOINT).
#   with_sandbox.sh SANDBOX PORT [--member OPENID=NICKNAME]... COMMAND...
# The --member options go to the sandbox: members beyond its seed (say for long lists).
# A fresh sandbox per run: the calls consume one-time coupon codes and make payments
# whose numbers a sandbox remembers.
set -u
usage="usage: with_sandbox.sh SANDBOX PORT [--member OPENID=NICKNAME]... COMMAND..."
[ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
sandbox=$1 port=$2
shift 2
options=()
while [ $# -ge 2 ] && [ "$1" = --member ]; do
  options+=("$1" "$2")
  shift 2
done
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }

up() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# Another sandbox on the port would answer in ours' place.
if up; then
  echo "with_sandbox: 127.0.0.1:$port is taken; stop what listens there first" >&2
  exit 2
fi
"$sandbox" --port "$port" "${options[@]}" >/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
tries=0
until up; do
  kill -0 "$pid" 2>/dev/null || { echo "with_sandbox: the sandbox exited" >&2; exit 2; }
  tries=$((tries + 1))
  [ $tries -le 100 ] || { echo "with_sandbox: no sandbox on $port after 10 s" >&2; exit 2; }
  sleep 0.1
done
"$@"
