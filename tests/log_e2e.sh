#!/usr/bin/env bash
# The diagnostic log end to end: the till's demo session and all_exports.till, each against
# a fresh sandbox on a free port, through the library with a settings file (CORVANE_CONFIG)
# that points it there and logs at level debug. Then no secret the session used may be in the
# log: the password, the payment and authorisation codes, the software key, the tokens and
# apiKey the login handed out, the login code, and the query signatures the sandbox saw.
#   log_e2e.sh SANDBOX TILL LIBRARY
set -u
[ $# -eq 3 ] || { echo "usage: log_e2e.sh SANDBOX TILL LIBRARY" >&2; exit 2; }
sandbox=$1
till=$2
library=$3
scripts=$(cd "$(dirname "$0")/../tools/till/scripts" && pwd)
work=$(mktemp -d)
pid=
stop_sandbox() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  fi
}
trap 'stop_sandbox; rm -rf "$work"' EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# A free port: one nobody listens on, which the sandbox then binds, or another try.
start_sandbox() {
  local log=$1
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 30000))
    listening && continue
    "$sandbox" --port "$port" --log "$log" >"$work/sandbox.out" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      listening && return 0
      sleep 0.1
    done
    stop_sandbox
  done
  echo "log_e2e: no sandbox would start" >&2
  exit 2
}

run_till() {
  local out=$1
  shift
  printf '[service]\nendpoint=http://127.0.0.1:%s\n[log]\nfile=%s\nlevel=debug\nmax_kb=1048576\n' \
    "$port" "$work/corvane.log" >"$work/corvane.ini"
  CORVANE_CONFIG=$work/corvane.ini "$till" --library "$library" "$@" >"$out" 2>&1
}

status=0
cd "$scripts"
start_sandbox "$work/sandbox-demo.log"
run_till "$work/demo.out" demo || { echo "log_e2e: the demo failed" >&2; cat "$work/demo.out"; status=1; }
stop_sandbox
start_sandbox "$work/sandbox-all.log"
run_till "$work/all.out" run all_exports.till ||
  { echo "log_e2e: all_exports.till failed" >&2; tail -n 40 "$work/all.out"; status=1; }
stop_sandbox

log=$work/corvane.log
if [ ! -s "$log" ]; then
  echo "log_e2e: the library wrote no log" >&2
  exit 1
fi

# The log holds what support needs: a calls line per export of the demo, and debug lines.
for export in GetTokenEx SetTokenEx GetCustServiceList GetPayConfigEx RequestMicroPay \
              QueryPayStatus RefundPayOrder GetMemberList GetMemberInfo SendTemplateMsg \
              WXCardCodeConsume AuthCodeLogin TakeMicroPay; do
  if ! grep -Eq "^[0-9-]{10} [0-9:.]{12} thread=[0-9]+ $export sent=[^ ]+ ms=[0-9]+ outcome=" "$log"; then
    echo "log_e2e: no calls line for $export" >&2
    status=1
  fi
done
for kind in message reply; do
  grep -q " $kind=[A-Za-z]* .*json={" "$log" || { echo "log_e2e: no $kind lines" >&2; status=1; }
done
grep -q '"psw":"\*\*\*"' "$log" || { echo "log_e2e: no masked password" >&2; status=1; }

secrets=(corvane-demo not-the-password 130000000000000001 130000000000000002
         130000000000000009 888888 corvane-soft-key wrong-key)
# What the logins handed out, as the till printed it (AuthCodeLogin's login code: LC...;
# GetLastOutcome has a codeOut too).
for output in accessTokenOut refreshTokenOut apiKeyOut codeOut; do
  while read -r value; do
    secrets+=("$value")
  done < <(awk -v name="$output" '$1 == "out" && $2 == name && $3 != "(untouched)" &&
                                  (name != "codeOut" || $3 ~ /^LC/) { print $3 }' \
             "$work/demo.out" "$work/all.out" | sort -u)
done
# The signatures of every request, from the sandbox's own log.
while read -r value; do
  secrets+=("$value")
done < <(grep -ho 'signature=[0-9A-Fa-f]*' "$work"/sandbox-*.log | cut -d= -f2 | sort -u)
[ ${#secrets[@]} -gt 40 ] || { echo "log_e2e: too few secrets found: ${#secrets[@]}" >&2; status=1; }

for secret in "${secrets[@]}"; do
  if [ ${#secret} -lt 6 ]; then
    echo "log_e2e: '$secret' is too short to be a secret of this session" >&2
    status=1
  elif grep -qF -- "$secret" "$log"; then
    echo "log_e2e: the log shows the secret $secret:" >&2
    grep -F -- "$secret" "$log" | head -n 3 >&2
    status=1
  fi
done

# Nor any person's data the sandbox holds (the log keeps it out unless personal = keep): the
# merchant's phone, the members' names, phones and QR values, the card codes.
personal=(13800000000 王小明 李小红 张伟 刘芳)
for n in 1 2 3 4; do personal+=("1390000000$n" "CVQR000$n" "88000000000$n"); done
for value in "${personal[@]}"; do
  if grep -qF -- "$value" "$log"; then
    echo "log_e2e: the log shows the personal value $value:" >&2
    grep -F -- "$value" "$log" | head -n 3 >&2
    status=1
  fi
done
# Each run of the till starts its part of the log with the header line.
header='^[0-9-]{10} [0-9:.]{12} thread=[0-9]+ library version=[^ ]+ pid=[0-9]+ settings=[^ ]+ endpoint=http://127\.0\.0\.1:[0-9]+ proxy=- paid_states=[^ ]+ not_paid_states=[^ ]+ declined_codes=[^ ]+ order_unknown_codes=[^ ]+ trade_no_taken_codes=[^ ]+$'
[ "$(grep -Ec "$header" "$log")" -eq 2 ] || { echo "log_e2e: not one header line per run" >&2; status=1; }

[ $status -eq 0 ] && echo "log_e2e: $(wc -l <"$log") lines, none of ${#secrets[@]} secrets in them"
exit $status
