#include "vistar/server/camera_server.hpp"

#include "nubra/fnd/log.hpp"

namespace vistar::server {

CameraServer::CameraServer(const ServerConfig& config) : config_(config) {}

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

// Stops and releases whatever start() created, in the stop order. Safe to call on a
// half-started server and more than once.
void CameraServer::shutDownParts() {
  if (http_) {
    http_->stop();
    http_.reset();
  }
}

int CameraServer::httpPort() const { return http_ ? http_->port() : 0; }

}  // namespace vistar::server
