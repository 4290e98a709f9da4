#!/usr/bin/env bash
# End to end with a settings file: the sandbox listens, and the library connects, where one
# file says, on a free port that no build names.
#   settings_e2e.sh SANDBOX TILL LIBRARY AES [EMULATOR...]
# 1. corvane-sandbox --config F and corvane-till --config F demo, F naming service ids of
#    its own too; 2. the same endpoint in a file beside a copy of the library, found there
#    with no CORVANE_CONFIG; 3. a refused file: the sandbox will not start on it, and the
#    demo fails with the file's line.
# EMULATOR (e.g. build-win/wine-run.sh) runs a Windows till and DLL against the sandbox.
set -u
[ $# -ge 4 ] || { echo "usage: settings_e2e.sh SANDBOX TILL LIBRARY AES [EMULATOR...]" >&2; exit 2; }
source "$(dirname "$0")/sandbox.sh"
sandbox=$(absolute "$1")
till=$(absolute "$2")
library=$(absolute "$3")
aes=$(absolute "$4")
shift 4
[ $# -gt 0 ] && set -- "$(absolute "$1")" "${@:2}"
sandbox_options=()
pid=
dir=$(mktemp -d)
trap 'stop_sandbox; rm -rf "$dir"' EXIT

# A port the system just handed out and took back: free, and no default of any build.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Paths as the till reads them: a Windows till under Wine reads Windows paths.
host_path() { if [ $# -gt 1 ]; then "${@:2}" winepath -w "$1" | tr -d '\r'; else echo "$1"; fi; }

cat >"$dir/till.ini" <<INI
; a till of its own: the sandbox on a port of its own, with service ids of its own
[service]
endpoint = http://127.0.0.1:$port
primary_service_id = SettingsFilePrimary01
secondary_service_id = SettingsFileSecondary02
[timeouts]
connect_seconds = 10
io_seconds = 60
[log]
level = calls
file = till.log
INI
mkdir "$dir/copy"
cp "$library" "$aes" "$dir/copy/"
copied="$dir/copy/$(basename "$library")"
# Named after the library: libcorvane.so reads corvane.ini, Corvane.dll Corvane.ini.
beside=$(basename "$library"); beside=${beside%%.*}; beside=${beside#lib}.ini
printf '[service]\nendpoint=http://127.0.0.1:%s\n' "$port" >"$dir/copy/$beside"
printf '[service]\nendpoint=http://127.0.0.1:%s\n\n[tls]\nrequire=yes\n' "$port" >"$dir/refused.ini"

status=0
cd "$dir"

# The sandbox refuses what the library refuses, naming the same line.
out=$("$sandbox" --config "$dir/refused.ini" 2>&1)
if [ $? -ne 2 ] || ! grep -q "refused.ini, line 5: require=yes" <<<"$out"; then
  echo "$out" >&2
  echo "e2e: the sandbox did not refuse the refused file" >&2
  status=1
fi

start_sandbox --config "$dir/till.ini"
"$@" "$till" --config "$(host_path "$dir/till.ini" "$@")" demo || { echo "e2e: demo with --config failed" >&2; status=1; }
stop_sandbox

start_sandbox --config "$dir/copy/$beside"
(unset CORVANE_CONFIG; "$@" "$till" --library "$(host_path "$copied" "$@")" demo) ||
  { echo "e2e: demo with the file beside the library failed" >&2; status=1; }

# The file is refused before anything is sent: the demo fails, naming line 5.
out=$("$@" "$till" --config "$(host_path "$dir/refused.ini" "$@")" demo 2>&1)
if [ $? -eq 0 ] || ! grep -q "refused.ini, line 5: require=yes, but the endpoint http://127.0.0.1:$port is not https" <<<"$out"; then
  echo "$out" >&2
  echo "e2e: the refused file was not refused as expected" >&2
  status=1
fi
stop_sandbox

[ $status -eq 0 ] && echo "e2e: the settings file chose the sandbox on port $port" || echo "e2e: FAILED" >&2
exit $status
