#!/usr/bin/env bash
# End to end: corvane-till against the sandbox service on 127.0.0.1:8810, the library's
# default endpoint.
#   e2e.sh [--tls CERT KEY] [--library LIBRARY] SANDBOX TILL [EMULATOR...]
# EMULATOR (e.g. build-till-win/wine-run.sh) runs a Windows till against the Linux sandbox.
# --tls: the sandbox serves https with CERT and KEY (PEM files); --library: the till loads
# LIBRARY (one built for an https endpoint, say) instead of the one beside it.
# The demo and the script each get a freshly started sandbox: both consume one-time coupon
# codes and make payments whose numbers a sandbox remembers.
set -u
usage="usage: e2e.sh [--tls CERT KEY] [--library LIBRARY] SANDBOX TILL [EMULATOR...]"
# The runs happen in the scripts folder: anchor relative program paths first.
source "$(dirname "$0")/sandbox.sh"
sandbox_options=()
till_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --tls)
      [ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
      sandbox_options=(--tls-cert "$(absolute "$2")" --tls-key "$(absolute "$3")")
      shift 3 ;;
    --library)
      [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
      till_options=(--library "$(absolute "$2")")
      shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
sandbox=$(absolute "$1")
till=$(absolute "$2")
shift 2
[ $# -gt 0 ] && set -- "$(absolute "$1")" "${@:2}"
# A Windows till under Wine reads a library path in Windows form.
if [ $# -gt 0 ] && [ ${#till_options[@]} -gt 0 ]; then
  till_options[1]=$("$@" winepath -w "${till_options[1]}" | tr -d '\r')
fi
port=8810
scripts=$(cd "$(dirname "$0")/scripts" && pwd)
pid=

trap stop_sandbox EXIT

status=0
# Relative paths from the scripts folder: a Windows till under Wine reads them as they are.
cd "$scripts"

start_sandbox
"$@" "$till" "${till_options[@]}" demo || status=1
stop_sandbox

start_sandbox
"$@" "$till" "${till_options[@]}" run all_exports.till || status=1
stop_sandbox

[ $status -eq 0 ] && echo "e2e: demo and all_exports.till as expected" || echo "e2e: FAILED" >&2
exit $status
