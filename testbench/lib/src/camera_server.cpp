/*
 * Owns the server's parts and runs their life cycle. The constructor builds one frame channel, one
 * recording hand-off and one statistics object, and hands references to them to capture,
 * publishing, recording and telemetry. start() recovers interrupted recordings, re-allows
 * captures, installs a fresh camera controller and may connect it, then starts the publisher and
 * the HTTP server. The controller sits behind controller_mutex_, so callers take shared copies
 * that outlive its removal. shutDownParts() winds down in a fixed order: telemetry, recording,
 * capture, publisher, controller, HTTP, and then it joins the capture.
 */
#include "vistar/server/camera_server.hpp"

#include <string>
#include <utility>

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/capture.hpp"
#include "acquisition/frame_channel.hpp"
#include "live/publisher.hpp"
#include "nubra/fnd/log.hpp"
#include "paths/confined_folder.hpp"
#include "recording/camera_keywords.hpp"
#include "recording/files/storage_listing.hpp"
#include "recording/recording_hand_off.hpp"
#include "recording/recording_session.hpp"
#include "telemetry/telemetry_sampler.hpp"
#include "vistar/server/browser_address.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {

// The lambdas capture this: the recording session reads keywords, and telemetry polls the
// controller, capture and recording state through the server. These parts must therefore be
// stopped before the server goes away.
CameraServer::CameraServer(const ServerConfig& config)
    : config_(config),
      statistics_(std::make_unique<AcquisitionStatistics>(config.statistics)),
      frames_(std::make_unique<FrameChannel>("frame_queue", config.acquisition.frame_queue_size)),
      recording_hand_off_(std::make_unique<RecordingHandOff>(config.recording.max_frames_buffer,
                                                             config.recording.skip_silently, *statistics_)),
      capture_(std::make_unique<Capture>(config.acquisition, *frames_, *recording_hand_off_, *statistics_)),
      publisher_(std::make_unique<Publisher>(config.web_interface, streamingEnabled(), *frames_, *statistics_)),
      recording_session_(std::make_unique<RecordingSession>(config.camera_name, *recording_hand_off_,
                                                            [this] { return cameraKeywords(); })),
      telemetry_(std::make_unique<TelemetrySampler>(
          config.telemetry, TelemetrySampler::Sources{[this] { return controller(); },
                                                      [this] { return capture_->isRunning(); },
                                                      [this] { return recording_session_->isActive(); }})),
      fits_classes_(std::make_unique<FitsClassCache>()) {}

// stop() acts only while running; shutDownParts() then runs unconditionally, so parts left after a
// failed start are also wound down. Its controller and HTTP steps skip what is already gone.
CameraServer::~CameraServer() {
  stop();
  shutDownParts();
}

bool CameraServer::start() {
  if (running_.load()) {
    LOG_ERROR("Server is already running");
    return false;
  }
  if (!beneathResolutionAvailable()) {
    LOG_ERROR("Cannot start: the kernel does not resolve paths beneath a folder (openat2, Linux 5.6 or later), "
              "which keeps file requests inside the recording directory");
    return false;
  }
  LOG_INFO("Starting Vistar Server...");
  LOG_INFO("Server ID: {}", config_.camera_name);
  LOG_INFO("URI: {}", config_.uri);
  LOG_INFO("Frame queue size: {}", config_.acquisition.frame_queue_size);
  // Before any session: recordings a killed server left under their temporary names.
  recording_session_->recoverInterrupted(config_.recording.directory);
  // Re-allows captures that an earlier shutDownParts refused. The flag changes under the same
  // control lock that start and stop take.
  capture_->allowStarts(capture_->lockControl());

  // Each start gets a new controller, published under the mutex so that controller() returns it
  // from here on, even before any connection.
  auto controller = std::make_shared<CameraController>(config_);
  {
    std::lock_guard<std::mutex> lock(controller_mutex_);
    controller_ = controller;
  }
  if (config_.adapter.auto_connect) {
    LOG_INFO("Auto-connect enabled, connecting to camera...");
    bool connected = false;
    // A throwing connect is logged and treated like a failed one; the server still starts, with no
    // connected camera.
    try {
      connected = controller->connect();
    } catch (const std::exception& e) {
      LOG_ERROR("Auto-connect error: {}", e.what());
    }
    if (connected) {
      LOG_INFO("Auto-connect successful");
      // Configured set_values are applied only after a successful connection.
      controller->applySetValues();
    } else {
      LOG_ERROR("Auto-connect failed");
    }
  }

  publisher_->start();

  http_ = std::make_unique<HttpServer>(config_.http_server);
  registerRoutes(*http_);
  if (!http_->start()) {
    LOG_ERROR("Failed to start HTTP server");
    // Winds back the controller and publisher already started. running_ is still false, so a later
    // stop() does nothing.
    shutDownParts();
    return false;
  }
  // running_ is set only once HTTP is serving; telemetry starts after that, and only when enabled.
  running_.store(true);
  if (config_.telemetry.enabled) telemetry_->start();

  LOG_INFO("Vistar Server started successfully");
  LOG_INFO("HTTP server available at {}", browserAddress(config_.http_server.host, http_->port()));
  return true;
}

void CameraServer::stop() {
  if (!running_.load()) return;
  LOG_INFO("Stopping Vistar Server...");
  shutDownParts();
  running_.store(false);
  LOG_INFO("Vistar Server stopped");
}

void CameraServer::shutDownParts() {
  telemetry_->stop();
  recording_session_->stop();  // completes the session's files while frames still flow
  {
    // Refusing starts and stopping under one control lock means no request can start a capture
    // between the refusal and the stop.
    const Capture::ControlLock lock = capture_->lockControl();
    capture_->refuseStarts(lock);  // no request may start a capture from here on
    if (capture_->isRunning()) capture_->stop(lock);
  }
  publisher_->stop();

  // The controller is swapped out under the mutex but disconnected outside it, so callers of
  // controller() are not held up by disconnect and get null from here on.
  std::shared_ptr<CameraController> controller;
  {
    std::lock_guard<std::mutex> lock(controller_mutex_);
    controller.swap(controller_);
  }
  if (controller) {
    LOG_DEBUG("[ACQ] Server::stop() stopping acquisition");
    controller->stopAcquisition();
    controller->disconnect();
    controller.reset();  // destroyed here unless a request still holds it
  }

  if (http_) {
    http_->stop();  // waits for every request in flight, releasing their controller copies
    http_.reset();
  }
  // Joined after the HTTP server has stopped, when no further request can reach the capture.
  capture_->join(capture_->lockControl());
}

std::shared_ptr<CameraController> CameraServer::controller() const {
  std::lock_guard<std::mutex> lock(controller_mutex_);
  return controller_;
}

// Gives an empty keyword set when no controller is installed, for example after shutdown.
HeaderKeywords CameraServer::cameraKeywords() const {
  const std::shared_ptr<CameraController> camera = controller();
  return camera ? readCameraKeywords(*camera) : HeaderKeywords{};
}

// Returns 0 before start and after shutdown, when http_ is null.
int CameraServer::httpPort() const { return http_ ? http_->port() : 0; }

std::vector<std::string> CameraServer::routePaths() const {
  return http_ ? http_->routePaths() : std::vector<std::string>{};
}

void CameraServer::startCapture() {
  // Takes the same control lock that shutDownParts holds while refusing starts, so a start cannot
  // slip in after that refusal.
  const Capture::ControlLock lock = capture_->lockControl();
  capture_->start(lock, controller());
}

void CameraServer::stopCapture() { capture_->stop(capture_->lockControl()); }

void CameraServer::resetStatistics() { statistics_->reset(); }

// Fills in the live values only the server knows: capture state, current and maximum queue fill,
// and the last capture error.
std::string CameraServer::statisticsJson() {
  return statistics_->json(capture_->isRunning(), frames_->size(), config_.acquisition.frame_queue_size,
                           capture_->captureError());
}

bool CameraServer::streamingEnabled() const {
  // Streaming is on only when it is enabled and the protocol is exactly "websocket"; any other
  // protocol string turns it off.
  return config_.streaming.enabled && config_.streaming.protocol == "websocket";
}

std::string CameraServer::imageJson(const std::string& request) {
  // Flattens the split answer into the head followed by the shared text from shared_from to its
  // end. For example, head "{a," with shared "xx{b}" and shared_from 2 gives "{a,{b}".
  SharedJsonAnswer answer = imageAnswer(request);
  if (answer.shared) answer.head.append(*answer.shared, answer.shared_from, std::string::npos);
  return std::move(answer.head);
}

SharedJsonAnswer CameraServer::imageAnswer(const std::string& request) {
  const auto camera = controller();
  // "Not connected" also covers a stopped server, when controller() returns null.
  if (!camera || !camera->isConnected()) return {"{\"status\":\"error\",\"message\":\"Not connected\"}", nullptr, 0};
  return publisher_->imageAnswer(request);
}

// This and the methods below forward to the free functions of the same name in vistar::server.
std::vector<std::uint8_t> CameraServer::normalizeToUint8(const DataFrame& frame) const {
  return vistar::server::normalizeToUint8(frame);
}

std::vector<std::uint8_t> CameraServer::downscaleGray(const std::uint8_t* image, std::int32_t width,
                                                      std::int32_t height, std::int32_t target_width,
                                                      std::int32_t target_height) {
  return vistar::server::downscaleGray(image, width, height, target_width, target_height);
}

std::vector<std::uint8_t> CameraServer::encodeFrameToJpeg(const DataFrame& frame, std::int32_t quality,
                                                          std::int32_t max_width, std::int32_t max_height,
                                                          std::int32_t& out_width, std::int32_t& out_height) const {
  return vistar::server::encodeFrameToJpeg(frame, quality, max_width, max_height, out_width, out_height);
}

void CameraServer::jpegWriteCallback(void* context, void* data, std::int32_t size) {
  vistar::server::jpegWriteCallback(context, data, size);
}

}  // namespace vistar::server
