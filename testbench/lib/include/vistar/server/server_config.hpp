#pragma once
// The one record holding every server setting, with its defaults.
// Filled by loadConfig, checked by validateConfig, never reloaded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vistar/server/header_keyword.hpp"

namespace vistar::server {

using StringMap = std::map<std::string, std::string>;

struct AdapterConfig {
  std::string library;
  std::string class_name;  // file key "class"
  std::string factory_symbol = "CreateAdapter";
  bool auto_connect = false;
  std::string profile;
  StringMap preconfig;   // written right after the adapter connects
  StringMap properties;  // handed to the adapter's initialise
};

struct SetupConfig {
  bool auto_adjust_expo_time_rate = true;
  bool auto_stop_acq_on_par_write = false;
  bool ignore_write_protected_pars = false;
};

struct HttpServerConfig {
  std::string host = "0.0.0.0";
  std::int32_t port = 8080;
  std::optional<std::string> basic_auth;  // "user:password"; never logged or shown
  // Web origins ("http://host:port") besides the server's own whose pages may send
  // requests; a request with any other Origin header is refused.
  std::vector<std::string> allowed_origins;
  // Host names (besides IP addresses, "localhost", this machine's name and `host`) that
  // requests may name in their Host header; any other name is refused.
  std::vector<std::string> allowed_hosts;
  // Request bodies being read and answers not yet sent share this many MiB: a body that
  // would pass it is refused (503) before it is read.
  std::int32_t max_buffered_mb = 256;
};

struct WebInterfaceConfig {
  bool enabled = true;
  std::int32_t max_image_width = 640;
  std::int32_t max_image_height = 480;
  std::int32_t max_fps = 5;
  std::string compression = "raw";
  std::int32_t quality = 85;
  // Preview grey levels: "minmax" (the frame's extremes) or "percentile" (black and white
  // points at stretch_percentiles of the finite samples).
  std::string stretch = "minmax";
  std::vector<double> stretch_percentiles = {0.5, 99.5};
};

struct StreamingConfig {
  bool enabled = false;
  std::string protocol = "websocket";
  std::int32_t max_viewers = 100;  // /stream connections open at once
};

struct AcquisitionConfig {
  std::int32_t frame_queue_size = 10;
  bool skip_silently = true;
};

struct RecordingConfig {
  std::string directory;
  std::string format = "fits";
  std::string compression = "none";
  std::string file_id = "Vistar";
  std::string filename_pattern = "${file_id}_${camera_name}_${timestamp}_${frame_id}.fits";
  std::int32_t nb_of_frames = 10;
  double period = 0.0;
  std::int32_t max_size = 0;
  std::int32_t max_frames_buffer = 100;  // 0 or less: no frame-count bound, max_buffer_mb bounds the queue
  std::int32_t max_buffer_mb = 4096;
  bool skip_silently = true;
  std::string overwrite_policy = "increment";
  bool cube_timestamp_table = false;
  std::string trigger = "immediate";
  std::int32_t delay = 0;
  std::string start_time;
  std::int32_t min_free_space_mb = 1024;  // free space the session's file system keeps; 0: no guard
  KeywordMap keywords;  // written into every recorded image header; a start request's own win
};

struct TelemetryConfig {
  bool enabled = true;
  double sampling_period = 2.0;
  bool disable_during_acquisition = false;
  bool disable_during_recording = false;
  bool sample_read_only_pars = true;
  std::vector<std::string> parameters;
  std::int32_t history_depth = 100;
};

struct StatisticsConfig {
  bool enabled = true;
  std::int32_t window_size = 100;
};

struct LoggingConfig {
  std::string level = "INFO";
  std::optional<std::string> file;
  std::string rotation = "daily";
  std::int32_t max_files = 7;
};

struct GuiConfig {
  bool start_srv = true;
  std::string srv_config;
  bool auto_restart = true;
  std::int32_t restart_timeout = 5;
  std::string log_level = "INFO";
  std::string log_file;
  double statistics_poll_period = 2.0;
  std::vector<std::string> primary_parameters;
};

struct ServerConfig {
  std::string camera_name;
  std::string uri;
  std::int32_t timeout = 10;  // seconds
  AdapterConfig adapter;
  StringMap set_values;
  StringMap initial_set_values;  // copy of set_values taken at the end of loading
  SetupConfig setup;
  HttpServerConfig http_server;
  WebInterfaceConfig web_interface;
  StreamingConfig streaming;
  AcquisitionConfig acquisition;
  RecordingConfig recording;
  TelemetryConfig telemetry;
  StatisticsConfig statistics;
  LoggingConfig logging;
  GuiConfig gui;
};

// Throws std::runtime_error listing every problem; returns true otherwise.
bool validateConfig(const ServerConfig& config);

}  // namespace vistar::server
