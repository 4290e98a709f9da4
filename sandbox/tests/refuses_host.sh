#!/usr/bin/env bash
# The sandbox refuses a --host that the library would refuse in a URL, before it binds
# anything: each must end at once with the usage status and say why.
#   refuses_host.sh SANDBOX
set -uo pipefail
sandbox=$1
failed=0
for host in 127.0.0.010 127.1 0x7f.0.0.1 2130706433 "::1%1" 1::2::3 "" "local host"; do
  output=$(timeout 20 "$sandbox" --host "$host" --port 1 2>&1 </dev/null)
  status=$?
  if [ "$status" -ne 2 ] || ! grep -q -- "--host $host: not a DNS name" <<<"$output"; then
    echo "refuses_host: --host '$host' gave status $status: $output" >&2
    failed=1
  fi
done
exit $failed
