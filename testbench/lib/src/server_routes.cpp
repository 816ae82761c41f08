#include "vistar/server/camera_server.hpp"

namespace vistar::server {

// Registers the endpoints in their fixed order; "/", "/logo.png" and "/health" come
// from the front end itself.
void CameraServer::registerRoutes(HttpServer& http) {
  http.setRoute("/statistics/current", [this](const std::string&) { return statisticsJson(); });
}

}  // namespace vistar::server
