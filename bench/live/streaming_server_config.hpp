#pragma once
// The configuration of the live-view benchmarks: the emulator camera at `camera_fps`,
// connected at start, the server on a free loopback port with /stream on.

#include <string>

#include "vistar/server/server_config.hpp"

namespace vistar::bench {

inline server::ServerConfig streamingServerConfig(int camera_fps, int max_fps, const char* compression) {
  server::ServerConfig config;
  config.camera_name = "bench";
  config.uri = "emulator://0";
  config.adapter.library = EMULATOR_PLUGIN;  // a full path: sanitizer runtimes hide the caller of dlopen
  config.adapter.auto_connect = true;
  config.adapter.preconfig = {{"AcquisitionFrameRate", std::to_string(camera_fps)}};
  config.http_server.host = "127.0.0.1";
  config.http_server.port = 0;
  config.recording.directory = "/tmp/vistar_bench_recordings";
  config.web_interface.compression = compression;
  config.web_interface.max_fps = max_fps;
  config.streaming.enabled = true;
  config.telemetry.enabled = false;
  return config;
}

}  // namespace vistar::bench
