#include "vistar/server/camera_server.hpp"

#include "live/stream_client.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/common/time_now.hpp"

namespace vistar::server {

CameraServer::CameraServer(const ServerConfig& config)
    : config_(config),
      frame_queue_("frame_queue", config.acquisition.frame_queue_size),
      next_publish_time_(common::TimeNow()),
      recording_queue_("recording_queue", config.recording.max_frames_buffer),
      recording_max_frames_buffer_(config.recording.max_frames_buffer),
      recording_skip_silently_(config.recording.skip_silently),
      last_recording_warning_time_(next_publish_time_) {}

CameraServer::~CameraServer() {
  stop();
  shutDownParts();
}

bool CameraServer::start() {
  if (running_.load()) {
    LOG_ERROR("Server is already running");
    return false;
  }
  LOG_INFO("Starting Vistar Server...");
  LOG_INFO("Server ID: {}", config_.camera_name);
  LOG_INFO("URI: {}", config_.uri);
  LOG_INFO("Frame queue size: {}", config_.acquisition.frame_queue_size);
  {
    std::lock_guard<std::mutex> lock(capture_control_mutex_);
    stopping_ = false;
  }

  auto controller = std::make_shared<CameraController>(config_);
  {
    std::lock_guard<std::mutex> lock(controller_mutex_);
    controller_ = controller;
  }
  if (config_.adapter.auto_connect) {
    LOG_INFO("Auto-connect enabled, connecting to camera...");
    bool connected = false;
    try {
      connected = controller->connect();
    } catch (const std::exception& e) {
      LOG_ERROR("Auto-connect error: {}", e.what());
    }
    if (connected) {
      LOG_INFO("Auto-connect successful");
      controller->applySetValues();
    } else {
      LOG_ERROR("Auto-connect failed");
    }
  }

  startPublisher();

  http_ = std::make_unique<HttpServer>(config_.http_server);
  registerRoutes(*http_);
  if (!http_->start()) {
    LOG_ERROR("Failed to start HTTP server");
    shutDownParts();
    return false;
  }
  running_.store(true);

  LOG_INFO("Vistar Server started successfully");
  LOG_INFO("HTTP server available at http://{}:{}", config_.http_server.host, config_.http_server.port);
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
  {
    std::lock_guard<std::mutex> lock(capture_control_mutex_);
    stopping_ = true;  // no request may start a capture from here on
  }
  if (capture_running_.load()) stopCapture();
  stopPublisher();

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
  {
    std::lock_guard<std::mutex> lock(capture_control_mutex_);
    joinCaptureThread();
  }
}

std::shared_ptr<CameraController> CameraServer::controller() const {
  std::lock_guard<std::mutex> lock(controller_mutex_);
  return controller_;
}

int CameraServer::httpPort() const { return http_ ? http_->port() : 0; }

}  // namespace vistar::server
