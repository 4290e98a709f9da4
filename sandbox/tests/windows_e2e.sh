#!/usr/bin/env bash
# The Windows sandbox under Wine, on a free port a settings file names: it serves the
# console page and its files as they are in the source tree, and the Linux till's demo and
# the Windows till's demo each run as expected against a sandbox of their own.
#   windows_e2e.sh SANDBOX_EXE WINDOWS_TILL LINUX_TILL CONSOLE_DIR WINE_RUN
set -u
[ $# -eq 5 ] || { echo "usage: windows_e2e.sh SANDBOX_EXE WINDOWS_TILL LINUX_TILL CONSOLE_DIR WINE_RUN" >&2; exit 2; }
source "$(dirname "$0")/../../tools/till/sandbox.sh"
sandbox_exe=$(absolute "$1")
windows_till=$(absolute "$2")
linux_till=$(absolute "$3")
console=$(absolute "$4")
wine_run=$(absolute "$5")
# sandbox.sh starts "$sandbox": the Windows program through Wine.
dir=$(mktemp -d)
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine_run" "$sandbox_exe" >"$dir/sandbox"
chmod +x "$dir/sandbox"
sandbox="$dir/sandbox"
pid=
trap 'stop_sandbox; rm -rf "$dir"' EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[service]\nendpoint = http://127.0.0.1:%s\n' "$port" >"$dir/till.ini"
windows_ini=$("$wine_run" winepath -w "$dir/till.ini" | tr -d '\r')
sandbox_options=(--config "$windows_ini")
status=0

start_sandbox
# The page and its files, byte for byte, with the types the console needs.
python3 - "$port" "$console" <<'PY' || status=1
import http.client, os, sys
port, folder = int(sys.argv[1]), sys.argv[2]
failed = False
for path, name, kind in [("/_sandbox/", "console.html", "text/html"),
                         ("/_sandbox/console.js", "console.js", "text/javascript"),
                         ("/_sandbox/console.css", "console.css", "text/css")]:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", path)
    reply = connection.getresponse()
    body = reply.read()
    with open(os.path.join(folder, name), "rb") as source:
        expected = source.read()
    if reply.status != 200 or body != expected or not reply.getheader("Content-Type", "").startswith(kind):
        print(f"windows_e2e: {path}: {reply.status} {reply.getheader('Content-Type')}, "
              f"{len(body)} bytes, the file has {len(expected)}", file=sys.stderr)
        failed = True
sys.exit(1 if failed else 0)
PY
"$linux_till" --config "$dir/till.ini" demo >"$dir/linux.out" 2>&1 ||
  { cat "$dir/linux.out" >&2; echo "windows_e2e: the Linux till's demo failed" >&2; status=1; }
stop_sandbox

start_sandbox
"$wine_run" "$windows_till" --config "$windows_ini" demo >"$dir/windows.out" 2>&1 ||
  { cat "$dir/windows.out" >&2; echo "windows_e2e: the Windows till's demo failed" >&2; status=1; }
stop_sandbox

[ $status -eq 0 ] && echo "windows_e2e: the console and both demos as expected on port $port" ||
  echo "windows_e2e: FAILED" >&2
exit $status
