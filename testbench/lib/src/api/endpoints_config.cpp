// /config: the effective configuration, plus the camera's basic parameter names when
// a camera is connected.

#include <optional>

#include "json/json_writer.hpp"
#include "recording/recording_json.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

// Doubles of /config always show six decimals.
std::string decimal(double value) { return jsonFixed(value, 6); }

// The preconfig map is inserted as an already-built JSON object.
std::string adapterJson(const AdapterConfig& adapter) {
  return JsonObject()
      .text("library", adapter.library)
      .text("class_name", adapter.class_name)
      .text("factory_symbol", adapter.factory_symbol)
      .boolean("auto_connect", adapter.auto_connect)
      .raw("preconfig", jsonStringMap(adapter.preconfig))
      .str();
}

std::string setupJson(const SetupConfig& setup) {
  // ignore_write_protected_pars is not shown.
  return JsonObject()
      .boolean("auto_adjust_expo_time_rate", setup.auto_adjust_expo_time_rate)
      .boolean("auto_stop_acq_on_par_write", setup.auto_stop_acq_on_par_write)
      .str();
}

std::string httpServerJson(const HttpServerConfig& http) {
  // The basic_auth secret is never shown.
  return JsonObject()
      .text("host", http.host)
      .integer("port", http.port)
      .raw("allowed_origins", jsonStringArray(http.allowed_origins))
      .raw("allowed_hosts", jsonStringArray(http.allowed_hosts))
      .str();
}

std::string webInterfaceJson(const WebInterfaceConfig& web) {
  return JsonObject()
      .boolean("enabled", web.enabled)
      .integer("max_image_width", web.max_image_width)
      .integer("max_image_height", web.max_image_height)
      .integer("max_fps", web.max_fps)
      .text("compression", web.compression)
      .integer("quality", web.quality)
      .str();
}

std::string streamingJson(const StreamingConfig& streaming) {
  return JsonObject()
      .boolean("enabled", streaming.enabled)
      .text("protocol", streaming.protocol)
      .integer("max_viewers", streaming.max_viewers)
      .str();
}

std::string acquisitionJson(const AcquisitionConfig& acquisition) {
  return JsonObject()
      .integer("frame_queue_size", acquisition.frame_queue_size)
      .boolean("skip_silently", acquisition.skip_silently)
      .str();
}

std::string telemetryJson(const TelemetryConfig& telemetry) {
  return JsonObject()
      .boolean("enabled", telemetry.enabled)
      .raw("sampling_period", decimal(telemetry.sampling_period))
      .boolean("disable_during_acquisition", telemetry.disable_during_acquisition)
      .boolean("disable_during_recording", telemetry.disable_during_recording)
      .boolean("sample_read_only_pars", telemetry.sample_read_only_pars)
      .integer("history_depth", telemetry.history_depth)
      .str();
}

// Renders the statistics section of the configuration, not the live figures that
// CameraServer::statisticsJson reports.
std::string statisticsJsonOf(const StatisticsConfig& statistics) {
  return JsonObject().boolean("enabled", statistics.enabled).integer("window_size", statistics.window_size).str();
}

std::string loggingJson(const LoggingConfig& logging) {
  return JsonObject()
      .text("level", logging.level)
      .text("rotation", logging.rotation)
      .integer("max_files", logging.max_files)
      .str();
}

std::string guiJson(const GuiConfig& gui) {
  return JsonObject()
      .boolean("start_srv", gui.start_srv)
      .boolean("auto_restart", gui.auto_restart)
      .integer("restart_timeout", gui.restart_timeout)
      .text("log_level", gui.log_level)
      .raw("statistics_poll_period", decimal(gui.statistics_poll_period))
      .raw("primary_parameters", jsonStringArray(gui.primary_parameters))
      .str();
}

// The parameter names go into a nested "names" object next to the sensor dimensions.
std::string basicParamsJson(const common::BasicParams& basic) {
  const common::BasicParamNames& n = basic.names;
  const std::string names = JsonObject()
                                .text("expo_time", n.expo_time)
                                .text("frame_rate", n.frame_rate)
                                .text("width", n.width)
                                .text("height", n.height)
                                .text("offset_x", n.offset_x)
                                .text("offset_y", n.offset_y)
                                .text("bin_x", n.bin_x)
                                .text("bin_y", n.bin_y)
                                .str();
  return JsonObject()
      .integer("sensor_width", basic.sensor_width)
      .integer("sensor_height", basic.sensor_height)
      .raw("names", names)
      .str();
}

// The camera's basic parameters when it is connected and answers; nothing otherwise.
std::optional<common::BasicParams> connectedBasicParams(const std::shared_ptr<CameraController>& camera) {
  // With no controller the answer has no basic_params at all.
  if (!camera) return std::nullopt;
  try {
    // A connected camera that throws is caught below and treated like a disconnected one.
    if (camera->isConnected()) return camera->getBasicParams();
  } catch (...) {
    // A camera that cannot tell its basic parameters is shown as not connected.
  }
  return std::nullopt;
}

}  // namespace

std::string CameraServer::handleConfig() {
  // The camera is asked first, before the configuration is read; a failure only leaves
  // basic_params out.
  const std::optional<common::BasicParams> basic = connectedBasicParams(controller());
  StringMap set_values;
  {
    // set_values is copied under set_values_mutex_ because /set updates it under the same mutex;
    // the other configuration sections are read without it.
    std::lock_guard<std::mutex> lock(set_values_mutex_);
    set_values = config_.set_values;
  }
  // Sections appear in the answer in the order they are added below.
  JsonObject object;
  object.text("camera_name", config_.camera_name)
      .text("uri", config_.uri)
      .integer("timeout", config_.timeout)
      .raw("adapter", adapterJson(config_.adapter))
      .raw("set_values", jsonStringMap(set_values))
      .raw("setup", setupJson(config_.setup))
      .raw("http_server", httpServerJson(config_.http_server))
      .raw("web_interface", webInterfaceJson(config_.web_interface))
      .raw("streaming", streamingJson(config_.streaming))
      .raw("acquisition", acquisitionJson(config_.acquisition))
      .raw("recording", recordingConfigJson(config_.recording, decimal(config_.recording.period)))
      .raw("telemetry", telemetryJson(config_.telemetry))
      .raw("statistics", statisticsJsonOf(config_.statistics))
      .raw("logging", loggingJson(config_.logging))
      .raw("gui", guiJson(config_.gui));
  // basic_params appears only when connectedBasicParams returned a value.
  if (basic) object.raw("basic_params", basicParamsJson(*basic));
  return object.str();
}

}  // namespace vistar::server
