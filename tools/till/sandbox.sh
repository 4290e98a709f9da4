# Starting and stopping a sandbox on 127.0.0.1:$port for the end-to-end scripts; sourced.
# The caller sets sandbox (its program), port and sandbox_options (an array).

# Anchors a relative program path, for scripts that change folder.
absolute() { case $1 in /*) echo "$1" ;; */*) echo "$PWD/$1" ;; *) echo "$1" ;; esac; }

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

# Extra arguments (say --fault RULE) go to this start only.
start_sandbox() {
  # A second sandbox may bind the same port beside a stale one and share its requests.
  if listening; then
    echo "e2e: something already listens on 127.0.0.1:$port; stop it first" >&2
    exit 2
  fi
  "$sandbox" --port "$port" "${sandbox_options[@]}" "$@" &
  pid=$!
  for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "e2e: the sandbox exited before it listened on $port" >&2
      exit 2
    fi
    listening && return 0
    sleep 0.1
  done
  echo "e2e: the sandbox did not listen on $port within 10 s" >&2
  exit 2
}

stop_sandbox() {
  if [ -n "${pid:-}" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    # Under Wine the wineserver holds the sandbox's sockets too, and lets the listening one
    # go a moment after the program: the next start must not take it for a stale sandbox.
    for _ in $(seq 100); do
      listening || return 0
      sleep 0.1
    done
  fi
}
