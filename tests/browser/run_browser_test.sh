#!/usr/bin/env bash
# Runs the operator page in headless Chromium against the built server and the
# emulator camera.
#   run_browser_test.sh SERVER_PROGRAM EMULATOR_PLUGIN SOURCE_DIR OUTPUT_DIR [SUITE]
# SUITE "live_view" (the default) runs live_view.mjs once per live-view setting;
# "recording_panel" runs recording_panel.mjs; "telemetry_panel" runs telemetry_panel.mjs
# with telemetry sampled every 0.5 s and with telemetry disabled; "file_browser" runs
# file_browser.mjs; "console_controls" runs console_controls.mjs; "basic_auth" runs
# basic_auth.mjs against a server that asks for HTTP Basic credentials; "stream_refused"
# runs stream_refused.mjs, which puts a proxy refusing WebSockets before the server. Each scenario starts
# vistarServer on a free loopback port, runs its script and stops the server again.
# "aravis_camera" runs aravis_camera.mjs against the server on Aravis's fake GigE Vision
# camera, which it starts on loopback (and always stops).
# "console_live" runs console_live.mjs with JPEG and with raw previews,
# "console_live_binned" with binned raw previews; that script
# starts, stops and restarts its server itself. Screenshots and server logs go to
# OUTPUT_DIR.
set -euo pipefail

server=$1
plugin=$2  # by full path: a sanitizer runtime can hide the server library from dlopen's search
source_dir=$3
output_dir=$4
suite=${5:-live_view}
here="$source_dir/tests/browser"

for need in node /usr/bin/chromium curl; do
  command -v "$need" >/dev/null || { echo "missing $need: run scripts/install-deps" >&2; exit 1; }
done
[ -d "$here/node_modules/playwright-core" ] || { echo "missing node modules: run scripts/install-deps" >&2; exit 1; }

mkdir -p "$output_dir"
work=$(mktemp -d)
server_pid=""

# Stops the server; its exit code is in server_status (0 after a clean stop, and a
# sanitized server reports its findings through a non-zero one).
server_status=0
stop_server() {
  server_status=0
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 1 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid"
    wait "$server_pid" 2>/dev/null || server_status=$?
  fi
  server_pid=""
}
# Aravis's fake GigE Vision camera, for the "aravis_camera" suite (its process id).
fake_camera_pid=""
stop_fake_camera() {
  if [ -n "$fake_camera_pid" ]; then
    kill -TERM "$fake_camera_pid" 2>/dev/null || true
    wait "$fake_camera_pid" 2>/dev/null || true
  fi
  fake_camera_pid=""
}
trap 'stop_server; stop_fake_camera; rm -rf "$work"' EXIT

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# start_server NAME EXTRA_YAML [RECORDING_YAML]: the default emulator configuration with
# EXTRA_YAML on top; RECORDING_YAML holds further keys of the recording section (indented).
recording_dir="$work/recordings"
# "user:password" to start the next server with HTTP Basic authentication, else empty.
basic_auth=""
start_server() {
  local name=$1 extra=$2 recording_extra=${3:-} port config
  for attempt in 1 2 3; do
    port=$(free_port)
    config="$work/$name.yaml"
    cat >"$config" <<EOF
includes:
  - $source_dir/config/emulator.yaml
vistar:
  camera_name: ${camera_name:-emulator}
  uri: ${camera_uri:-emulator://0}
  timeout: 10
adapter:
  library: $plugin
http_server:
  host: 127.0.0.1
  port: $port
$([ -n "$basic_auth" ] && printf '  basic_auth: "%s"' "$basic_auth")
recording:
  directory: $recording_dir
$recording_extra
$extra
EOF
    "$server" -c "$config" >"$output_dir/server_$name.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 600); do
      if curl -fsS ${basic_auth:+-u "$basic_auth"} "http://127.0.0.1:$port/health" >/dev/null 2>&1; then
        url="http://127.0.0.1:$port/"
        return 0
      fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_server
    echo "server for $name did not come up on port $port (attempt $attempt); log:" >&2
    tail -n 20 "$output_dir/server_$name.log" >&2 || true
  done
  return 1
}

# finish_scenario NAME STATUS: stops the server; fails when the scenario or the server's
# exit did, and then shows the server's log.
finish_scenario() {
  local name=$1 status=$2
  stop_server
  if [ "$server_status" -ne 0 ]; then
    echo "[$name] the server exited with $server_status" >&2
    status=1
  fi
  if [ "$status" -ne 0 ]; then
    echo "server log of $name:" >&2
    tail -n 40 "$output_dir/server_$name.log" >&2 || true
  fi
  return "$status"
}

# run_scenario NAME EXPECTED_MODE EXPECTED_TYPE EXTRA_YAML [MIN_FPS]
# A sanitizer build (VISTAR_SANITIZED_BUILD set) makes previews several times slower:
# there the displayed rate is only reported, not required.
run_scenario() {
  local name=$1 mode=$2 type=$3 extra=$4 min_fps=${5:-}
  if [ -n "${VISTAR_SANITIZED_BUILD:-}" ]; then min_fps=""; fi
  start_server "$name" "$extra"
  local status=0
  node "$here/live_view.mjs" "$url" "$name" "$output_dir" "$mode" "$type" $min_fps || status=$?
  finish_scenario "$name" "$status"
}

# run_recording_scenario NAME EXTRA_YAML RECORDING_YAML: the recording panel against an
# empty recording directory.
run_recording_scenario() {
  local name=$1 extra=$2 recording_extra=$3
  rm -rf "$recording_dir"
  mkdir -p "$recording_dir"
  start_server "$name" "$extra" "$recording_extra"
  local status=0
  node "$here/recording_panel.mjs" "$url" "$name" "$output_dir" "$recording_dir" || status=$?
  finish_scenario "$name" "$status"
}

# run_telemetry_scenario NAME MODE EXTRA_YAML: the telemetry panel; the script may stop
# the server itself (by its process id) to see the page lose it.
run_telemetry_scenario() {
  local name=$1 mode=$2 extra=$3
  start_server "$name" "$extra"
  local status=0
  node "$here/telemetry_panel.mjs" "$url" "$name" "$output_dir" "$mode" "$server_pid" || status=$?
  finish_scenario "$name" "$status"
}

# run_script NAME EXTRA_YAML SCRIPT [ARG...]: starts the server with EXTRA_YAML, runs
# "node SCRIPT URL NAME OUTPUT_DIR ARG..." against it and stops the server.
run_script() {
  local name=$1 extra=$2 script=$3
  shift 3
  start_server "$name" "$extra"
  local status=0
  node "$here/$script" "$url" "$name" "$output_dir" "$@" || status=$?
  finish_scenario "$name" "$status"
}

# run_files_scenario NAME EXTRA_YAML: the file browser against an empty recording
# directory, with a folder beside it that the page must not reach.
run_files_scenario() {
  rm -rf "$recording_dir" "$work/outside"
  mkdir -p "$recording_dir" "$work/outside"
  run_script "$1" "$2" file_browser.mjs "$recording_dir" "$work/outside"
}

# run_basic_auth NAME: the console behind HTTP Basic authentication.
run_basic_auth() {
  local status=0
  basic_auth="operator:$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  run_script "$1" "" basic_auth.mjs "$basic_auth" || status=$?
  basic_auth=""
  return "$status"
}

# Whether UDP 127.0.0.1:3956 (the GigE Vision control port) is bound.
gige_port_bound() { awk 'NR > 1 && $2 == "0100007F:0F74" { found = 1 } END { exit !found }' /proc/net/udp; }

# run_aravis_camera NAME: the console on the fake GigE Vision camera through the Aravis
# plug-in (next to the emulator's in the build's library folder).
run_aravis_camera() {
  local name=$1 serial="BT$(( $$ % 100000 ))" status=0
  command -v arv-fake-gv-camera-0.8 >/dev/null || { echo "missing arv-fake-gv-camera-0.8: run scripts/install-deps" >&2; return 1; }
  for _ in $(seq 1 1200); do gige_port_bound || break; sleep 0.1; done
  gige_port_bound && { echo "UDP 127.0.0.1:3956 stays taken (another fake camera?)" >&2; return 1; }
  arv-fake-gv-camera-0.8 -i lo -s "$serial" >"$output_dir/fake_camera_$name.log" 2>&1 &
  fake_camera_pid=$!
  for _ in $(seq 1 300); do gige_port_bound && break; sleep 0.1; done
  gige_port_bound || { echo "the fake GigE Vision camera did not start" >&2; stop_fake_camera; return 1; }
  local emulator_plugin=$plugin
  plugin="$(dirname "$emulator_plugin")/libvistar_aravis_adapter.so" camera_uri="aravis://127.0.0.1" camera_name=fake-gige
  run_script "$name" "$(printf 'telemetry:\n  enabled: false\n')" aravis_camera.mjs "$serial" || status=$?
  plugin=$emulator_plugin camera_uri="" camera_name=""
  stop_fake_camera
  return "$status"
}

failed=0
case "$suite" in
  live_view)
    # The default configuration: binned previews in counts of 2048 x 2048 frames over the
    # binary stream, shown at 0.9 x max_fps (5) or more.
    run_scenario binned_stream "WebSocket" "UInt16" "" 4.5 || failed=1
    # JPEG previews of the same frames, shown as fast.
    run_scenario jpeg_stream "WebSocket" "UInt16" "$(printf 'web_interface:\n  compression: jpeg\n  max_fps: 5\n')" 4.5 || failed=1
    # Full 2048 x 2048 16-bit raw frames over the stream.
    run_scenario raw16_stream "WebSocket" "UInt16" "$(printf 'web_interface:\n  compression: raw\n  max_fps: 5\n')" || failed=1
    # Streaming off: the page polls /image; 32-bit float frames.
    run_scenario float_polling "polling /image" "Float" \
      "$(printf 'web_interface:\n  compression: raw\nstreaming:\n  enabled: false\nset_values:\n  PixelFormat: Float\n')" || failed=1
    ;;
  recording_panel)
    # Small frames at 2 per second: a 5-frame session lasts long enough to be watched.
    # The recording defaults differ from the built-in ones, so that the page's prefill
    # shows where they come from.
    run_recording_scenario recording_panel \
      "$(printf 'set_values:\n  Width: 512\n  Height: 512\n  AcquisitionFrameRate: 2\n')" \
      "$(printf '  format: "fits:mef"\n  file_id: preset\n  nb_of_frames: 7\n  period: 1.2\n  trigger: delay\n  delay: 4\n  keywords:\n    TELESCOP: C14\n')" || failed=1
    ;;
  telemetry_panel)
    run_telemetry_scenario telemetry_panel enabled "$(printf 'telemetry:\n  enabled: true\n  sampling_period: 0.5\n')" || failed=1
    run_telemetry_scenario telemetry_disabled disabled "$(printf 'telemetry:\n  enabled: false\n')" || failed=1
    ;;
  file_browser)
    # 512 x 512 frames at 5 per second: a 5-plane cube with its table in about a second.
    run_files_scenario file_browser "$(printf 'set_values:\n  Width: 512\n  Height: 512\n  AcquisitionFrameRate: 5\n')" || failed=1
    ;;
  console_controls)
    # The console's camera panel, parameter table and statistics.
    run_script console_controls "" console_controls.mjs || failed=1
    ;;
  basic_auth)
    run_basic_auth basic_auth || failed=1
    ;;
  stream_refused)
    # The live view behind a proxy that refuses WebSockets.
    run_script stream_refused "" stream_refused.mjs || failed=1
    ;;
  aravis_camera)
    # The console on Aravis's fake GigE Vision camera.
    run_aravis_camera aravis_camera || failed=1
    ;;
  console_live)
    for preview in jpeg raw; do
      node "$here/console_live.mjs" "$server" "$plugin" "$source_dir" "$output_dir" "$preview" || failed=1
    done
    ;;
  console_live_binned)
    node "$here/console_live.mjs" "$server" "$plugin" "$source_dir" "$output_dir" raw_binned || failed=1
    ;;
  *)
    echo "unknown suite $suite" >&2
    exit 2
    ;;
esac

if [ "$failed" -ne 0 ]; then
  echo "browser test: FAILED" >&2
  exit 1
fi
echo "browser test: all scenarios passed (screenshots in $output_dir)"
