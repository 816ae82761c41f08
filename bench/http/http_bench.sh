#!/usr/bin/env bash
# HTTP front end figures, side by side with nginx in the same run (run by hand):
#   - keep-alive requests/s on /health and /status with 20 connections (wrk), against
#     nginx serving the same bytes from a file;
#   - median latency of one keep-alive connection, for both;
#   - /health latency while 200 idle connections and 100 /stream viewers are open;
#   - resident size after 30 large POSTs.
#
#   bench/http/http_bench.sh [BUILD_DIR]    (default build-bench: a Release build)
#
# Installs wrk and nginx-light (Debian) when missing. Everything listens on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}

missing=()
for p in wrk nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -x "$build/bin/vistarServer" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTAR_BUILD_TESTS=OFF -DVISTAR_BUILD_BENCH=OFF
  cmake --build "$build" -j "$(nproc)" --target vistarServer vistar_emulator_adapter
fi

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
vistar_port=$(free_port)
nginx_port=$(free_port)

# The emulator configuration, on its own port, recording into the scratch folder.
sed -e "s/^  port: 8080/  port: $vistar_port/" -e "s|^  directory: recordings|  directory: $work/recordings|" \
    -e "s/^  level: INFO/  level: WARNING/" config/emulator.yaml > "$work/bench.yaml"
"$build/bin/vistarServer" -c "$work/bench.yaml" > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$vistar_port/health" > /dev/null && break
  sleep 0.1
done
if ! curl -sf "http://127.0.0.1:$vistar_port/health" > /dev/null; then
  echo "the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi

# nginx serves what the server answers, byte for byte, as files.
mkdir -p "$work/www" "$work/nginx"
curl -sf "http://127.0.0.1:$vistar_port/health" > "$work/www/health"
curl -sf "http://127.0.0.1:$vistar_port/status" > "$work/www/status"
cat > "$work/nginx/nginx.conf" <<NGINX
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  default_type application/json;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
NGINX
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$nginx_port/health" > /dev/null && break
  sleep 0.1
done

rate() { wrk -t2 -c20 -d"${round_seconds}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
median() { wrk -t1 -c1 -d5s --latency "$1" | awk '/^ +50%/ {print $2}'; }
middle() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Short rounds, alternating between the two servers, so that a change in the machine's
# load reaches both alike; the median round of each is reported.
rounds=${HTTP_BENCH_ROUNDS:-5}
round_seconds=${HTTP_BENCH_SECONDS:-4}
echo "== keep-alive requests/s, 20 connections, median of $rounds rounds of ${round_seconds} s (wrk) =="
printf '%-8s %12s %12s %8s   %s\n' path vistar nginx ratio "rounds (vistar/nginx)"
for path in health status; do
  vs=()
  ns=()
  for _ in $(seq "$rounds"); do
    vs+=("$(rate "http://127.0.0.1:$vistar_port/$path")")
    ns+=("$(rate "http://127.0.0.1:$nginx_port/$path")")
  done
  v=$(middle "${vs[@]}")
  n=$(middle "${ns[@]}")
  printf '%-8s %12s %12s %8s   %s / %s\n' "/$path" "$v" "$n" "$(awk -v v="$v" -v n="$n" 'BEGIN {printf "%.2f", v / n}')" \
    "${vs[*]}" "${ns[*]}"
done

echo "== median latency of one keep-alive connection (wrk -c1) =="
for path in health status; do
  echo "/$path: vistar $(median "http://127.0.0.1:$vistar_port/$path"), nginx $(median "http://127.0.0.1:$nginx_port/$path")"
done

echo "== crowd =="
python3 bench/http/front_end_probe.py crowd 127.0.0.1 "$vistar_port"

echo "== memory =="
python3 bench/http/front_end_probe.py memory "$server_pid" "$vistar_port"
