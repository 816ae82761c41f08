#pragma once
// The camera server: owns the configuration, the camera controller, the HTTP front
// end and the worker threads, and registers every HTTP endpoint.

#include <atomic>
#include <memory>

#include "vistar/server/http_server.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class CameraServer {
 public:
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
  const ServerConfig& config() const { return config_; }

 private:
  void registerRoutes(HttpServer& http);
  void shutDownParts();

  ServerConfig config_;
  std::atomic<bool> running_{false};
  std::unique_ptr<HttpServer> http_;
};

}  // namespace vistar::server
