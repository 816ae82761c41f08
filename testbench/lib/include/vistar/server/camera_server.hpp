#pragma once
// The camera server: the hub that owns the configuration, the camera controller, the
// HTTP front end and one component per threaded subsystem (capture, publisher, the
// recording hand-off). It creates the components in start order, stops them in stop
// order, connects them through the frame queues, and registers every HTTP endpoint.
// The endpoint handlers live in the subsystem folders, one file per group.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vistar/server/camera_controller.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/http_server.hpp"
#include "vistar/server/server_config.hpp"
#include "vistar/server/sliding_window_stats.hpp"
#include "vistar/server/web_socket.hpp"

namespace vistar::server {

class AcquisitionStatistics;
class Capture;
class FitsClassCache;
class FrameChannel;
class Publisher;
class RecordingHandOff;
class RecordingSession;
class TelemetrySampler;

class CameraServer {
 public:
  using SlidingWindowStats = vistar::server::SlidingWindowStats;

  explicit CameraServer(const ServerConfig& config);
  ~CameraServer();
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // Starts the controller, the threads and the HTTP front end; false when already
  // running or when the front end cannot start (everything started is shut down again).
  bool start();
  // Stops everything in order and joins every thread. Does nothing when not running.
  void stop();
  bool isRunning() const { return running_.load(); }

  // The HTTP port actually bound (differs from the configured one for port 0).
  int httpPort() const;
  // The paths the HTTP front end answers while running (HttpServer::routePaths), else none.
  std::vector<std::string> routePaths() const;
  const ServerConfig& config() const { return config_; }

  // Capture thread control (serialised with each other and with /acquisition/stop).
  void startCapture();
  void stopCapture();
  void resetStatistics();
  // The /statistics/current answer.
  std::string statisticsJson();

  // Live-view previews; they use nothing of the server's state.
  // The frame's samples stretched to 8 bits between its own minimum and maximum.
  std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame) const;
  // Area-averaging shrink of an 8-bit image to the target size.
  static std::vector<std::uint8_t> downscaleGray(const std::uint8_t* image, std::int32_t width,
                                                 std::int32_t height, std::int32_t target_width,
                                                 std::int32_t target_height);
  // Grey JPEG of the frame fitted into max_width x max_height (never enlarged); the
  // encoded size goes to out_width/out_height. Empty when encoding fails.
  std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, std::int32_t quality,
                                              std::int32_t max_width, std::int32_t max_height,
                                              std::int32_t& out_width, std::int32_t& out_height) const;
  // Appends `size` bytes of `data` to the byte vector behind `context`.
  static void jpegWriteCallback(void* context, void* data, std::int32_t size);

  // The /image answer for the request text (GET path and query, or POST body).
  std::string imageJson(const std::string& request);
  // The same as sent: the image's text is shared with the stream and other answers.
  SharedJsonAnswer imageAnswer(const std::string& request);

  // Recording sessions: start one with the given configuration (an active one is
  // stopped and completed first: its frame count is returned); stop the active one,
  // returning when its files are complete.
  std::optional<std::int32_t> startRecording(const RecordingConfig& config);
  void stopRecording();

 private:
  friend class CameraServerTestAccess;  // tests reach the components

  void registerRoutes(HttpServer& http);

  // Connection and acquisition endpoints; each returns the answer's body.
  std::string handleStatus();
  std::string handleConnect();
  std::string handleDisconnect();
  std::string handleAcquisitionStart();
  std::string handleAcquisitionStop();
  std::string handleConfig();
  // Parameter endpoints.
  std::string handleParams();
  std::string handleNativeParams();
  std::pair<std::string, std::string> handleNativeParamsContent();  // content type, body
  std::string handleSet(const std::string& body);
  std::string handleResetRoi();
  std::string handleReset(const std::string& body);
  // Recording endpoints.
  std::string handleRecordingConfig();
  std::string handleRecordingStart(const std::string& body);
  std::string handleRecordingStop();
  std::string handleRecordingStatus();
  // Recording file endpoints: list, inspect, preview and organise the recorded files;
  // every path they take is confined to the recording directory.
  std::string handleRecordingFiles();
  std::string handleRecordingStorage(const std::string& body);
  std::string handleRecordingInfo(const std::string& body);
  std::string handleRecordingHeader(const std::string& body);
  std::string handleRecordingTimestamps(const std::string& body);
  std::string handleRecordingDelete(const std::string& body);
  std::string handleRecordingMove(const std::string& body);
  std::string handleRecordingMkdir(const std::string& body);
  std::string handleRecordingImage(const std::string& body);
  // /metrics: counters and gauges in the Prometheus text format (content type, body);
  // `http` gives the answers counted per status code.
  std::pair<std::string, std::string> handleMetrics(const HttpServer& http);

  // Stops and releases whatever start() created, in stop order; safe on a half-started server.
  void shutDownParts();
  // The controller for one request or thread; null when the server is not started.
  // The copy keeps the controller alive for as long as its holder uses it.
  std::shared_ptr<CameraController> controller() const;
  // The header keywords the camera gives for a recording session starting now.
  HeaderKeywords cameraKeywords() const;

  // WebSocket /stream is served when streaming is on with the websocket protocol.
  bool streamingEnabled() const;

  ServerConfig config_;
  mutable std::mutex set_values_mutex_;  // guards config_.set_values (/set writes, /config reads)
  std::atomic<bool> running_{false};

  mutable std::mutex controller_mutex_;  // guards the pointer, not the controller
  std::shared_ptr<CameraController> controller_;
  std::unique_ptr<HttpServer> http_;

  // Components, created with the server and connected through the queues:
  // capture -> frame queue -> publisher -> recording hand-off -> recording session.
  std::unique_ptr<AcquisitionStatistics> statistics_;
  std::unique_ptr<FrameChannel> frames_;
  std::unique_ptr<RecordingHandOff> recording_hand_off_;
  std::unique_ptr<Capture> capture_;
  std::unique_ptr<Publisher> publisher_;
  std::unique_ptr<RecordingSession> recording_session_;
  std::unique_ptr<TelemetrySampler> telemetry_;  // samples parameters while the server runs
  std::unique_ptr<FitsClassCache> fits_classes_;  // the storage listing's classified files
};

}  // namespace vistar::server
