#!/usr/bin/env bash
# The HTTP front end under slow clients (run by hand): Debian's slowhttptest opens 4,000
# connections in each mode (slow headers, slow bodies, slow reads) against the server
# on the emulator, while /health is probed from a fresh connection every 50 ms; each
# mode reports the probes answered, lost and their latency (the goal: every probe
# answered within 50 ms), and the server's connections and resident size.
#
#   bench/http/slow_clients.sh [BUILD_DIR]    (default build-bench: a Release build)
#
# Installs slowhttptest (Debian) when missing. Everything listens on 127.0.0.1; each
# attack is bounded to ATTACK_SECONDS (default 30).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
attack_seconds=${ATTACK_SECONDS:-30}
connections=${ATTACK_CONNECTIONS:-4000}

if ! dpkg-query -W -f='${Status}' slowhttptest 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends slowhttptest
fi

if [ ! -x "$build/bin/vistarServer" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTAR_BUILD_TESTS=OFF -DVISTAR_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)" --target vistarServer vistar_emulator_adapter
fi

# The attacker and the server each need more descriptors than a shell's usual 1,024
# (the service sets LimitNOFILE=65536): up to the hard limit.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
server_pid=""
attack_pid=""
cleanup() {
  if [ -n "$attack_pid" ]; then kill "$attack_pid" 2>/dev/null || true; wait "$attack_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -e "s/^  port: 8080/  port: $port/" -e "s|^  directory: recordings|  directory: $work/recordings|" \
    -e "s/^  level: INFO/  level: WARNING/" config/emulator.yaml > "$work/bench.yaml"
# Starts the server with the configuration $1 and waits until it answers.
start_server() {
  "$build/bin/vistarServer" -c "$1" > "$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/health" > /dev/null && return 0
    sleep 0.1
  done
  echo "the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
}
start_server "$work/bench.yaml"

server_state() {
  local sockets rss
  # Descriptors closing while find walks the folder make it fail: count what it saw.
  sockets=$( (find "/proc/$server_pid/fd" -lname 'socket:*' 2>/dev/null || true) | wc -l)
  rss=$(awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$server_pid/status")
  echo "server: $sockets sockets open, resident size $rss MiB"
}

# mode flags: -H slow headers, -B slow bodies (POST), -X slow reads of the page.
attack() {
  local label=$1
  shift
  timeout $((attack_seconds + 30)) slowhttptest -c "$connections" -r 1000 -l "$attack_seconds" -i 5 -s 8192 \
    -u "http://127.0.0.1:$port/$1" "${@:2}" -g -o "$work/$label" > "$work/$label.out" 2>&1 &
  attack_pid=$!
  sleep 5  # let the connections open
  server_state
  python3 bench/http/front_end_probe.py probe "$port" "$((attack_seconds - 10))" "$label"
  server_state
  wait "$attack_pid" || true
  attack_pid=""
  grep -E "closed|pending|connected|error" "$work/$label.out" | tail -4 || true
}

echo "== before: $(server_state)"
python3 bench/http/front_end_probe.py probe "$port" 3 "no attack"
echo "== slow headers ($connections connections)"
attack slow_headers "" -H
echo "== slow bodies ($connections connections)"
attack slow_bodies "set" -B -t POST
echo "== slow reads ($connections connections)"
attack slow_reads "" -X -k 3 -n 10 -w 10 -y 20 -z 32
echo "== after: $(server_state)"
grep -c "Too many open files" "$work/server.log" | sed 's/^/"Too many open files" lines in the log: /' || true

# Slow readers of whole frames: 200 clients ask for the raw 2048 x 2048 /image (8 MiB
# answers) and never read; the memory they held is given back once they leave.
kill "$server_pid"
wait "$server_pid" || true
sed -e "s/^  compression: .*/  compression: raw\n  max_image_width: 2048\n  max_image_height: 2048/" \
    -e "s/^logging:/set_values:\n  Width: 2048\n  Height: 2048\n  PixelFormat: Mono16\n\nlogging:/" \
    "$work/bench.yaml" > "$work/readers.yaml"
start_server "$work/readers.yaml"
curl -s -X POST "http://127.0.0.1:$port/acquisition/start" > /dev/null
sleep 2
echo "== slow readers of /image (200 connections)"
python3 bench/http/front_end_probe.py readers "$server_pid" "$port" 200
