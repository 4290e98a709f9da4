#!/usr/bin/env bash
# End to end: `corvane-till pay` against the sandbox on 127.0.0.1:8810, each payment code,
# a reply dropped on RequestMicroPay, and an order a crash left in the journal. For each
# case the till's final line and exit status, and the sandbox's ledger, must agree.
#   pay_e2e.sh SANDBOX TILL [EMULATOR...]
# The till's waits jump its clock (CORVANE_TILL_FAST_CLOCK), so no case waits real seconds.
set -u
source "$(dirname "$0")/sandbox.sh"
[ $# -ge 2 ] || { echo "usage: pay_e2e.sh SANDBOX TILL [EMULATOR...]" >&2; exit 2; }
sandbox=$(absolute "$1")
till=$(absolute "$2")
shift 2
[ $# -gt 0 ] && set -- "$(absolute "$1")" "${@:2}"
port=8810
sandbox_options=()
pid=
work=$(mktemp -d)
trap 'stop_sandbox; rm -rf "$work"' EXIT
# Relative paths from here: a Windows till under Wine reads them as they are.
cd "$work"
export CORVANE_TILL_FAST_CLOCK=1
run=$(date +%H%M%S)$RANDOM
status=0

fail() {
  echo "pay_e2e: $*" >&2
  status=1
}

# The payStatus the ledger holds for a tradeNo, or "none".
ledger_status() {
  local reply
  reply=$(exec 3<>"/dev/tcp/127.0.0.1/$port" &&
    printf 'GET /_sandbox/state HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 && cat <&3)
  local found
  found=$(grep -o "\"tradeNo\":\"$1\",\"channel\":\"[A-Z]*\",\"payStatus\":\"[A-Za-z]*\"" <<<"$reply")
  [ "$(grep -c . <<<"$found")" -gt 1 ] && { echo "twice"; return; }
  [ -n "$found" ] && sed 's/.*"payStatus":"\([A-Za-z]*\)"/\1/' <<<"$found" || echo none
}

# pay_case NAME CODE WANT_LINE WANT_STATUS WANT_LEDGER [TILL OPTIONS...]
pay_case() {
  local name=$1 code=$2 want_line=$3 want_status=$4 want_ledger=$5
  shift 5
  local trade_no="E$run$name" out got
  out=$("${runner[@]}" "$till" pay --trade-no "$trade_no" --code "$code" --amount 0.01 \
    --journal pay.journal "$@" | tr -d '\r')
  got=$?
  local last=${out##*$'\n'}
  [ "$last" = "$want_line" ] || fail "$name: ended with '$last', expected '$want_line'"
  [ "$got" -eq "$want_status" ] || fail "$name: exit status $got, expected $want_status"
  local ledger
  ledger=$(ledger_status "$trade_no")
  [ "$ledger" = "$want_ledger" ] || fail "$name: ledger says $ledger, expected $want_ledger"
  echo "pay_e2e: $name: $last, exit $got, ledger $ledger"
}
runner=("$@")
set -o pipefail

start_sandbox
pay_case paysatonce 130000000000000001 paid 0 Success
pay_case paysafterquery 130000000000000002 paid 0 Success
pay_case neverconfirms 130000000000000003 "not paid" 3 Revoked --poll-seconds 1 \
  --deadline-seconds 3
pay_case refused 130000000000000009 "not paid" 3 none
# A crash after the journal took an order and before its request reached the service:
# the next pay resolves it first (unknown to the service: revoked, not paid).
printf 'open\tE%scrashed\tWXPAY\t0.01\n' "$run" >>pay.journal
pending=$("${runner[@]}" "$till" pending --journal pay.journal | tr -d '\r')
grep -q "^E${run}crashed WXPAY 0.01$" <<<"$pending" || fail "pending does not list the order: $pending"
pay_case afteracrash 130000000000000001 paid 0 Success
[ "$(ledger_status "E${run}crashed")" = none ] || fail "the crashed order reached the ledger"
pending=$("${runner[@]}" "$till" pending --journal pay.journal | tr -d '\r')
[ "$pending" = "0 unfinished" ] || fail "orders left unfinished: $pending"
stop_sandbox

# The payment is made but its reply lost: the till queries and finds it paid, once.
start_sandbox --fault RequestMicroPay=drop-reply
pay_case droppedreply 130000000000000001 paid 0 Success
stop_sandbox

[ $status -eq 0 ] && echo "pay_e2e: every case as expected" || echo "pay_e2e: FAILED" >&2
exit $status
