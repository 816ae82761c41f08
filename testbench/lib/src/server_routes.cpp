#include "vistar/server/camera_server.hpp"

namespace vistar::server {

// Registers the endpoints in their fixed order; the built-in routes come from the
// front end itself.
void CameraServer::registerRoutes(HttpServer& /*http*/) {}

}  // namespace vistar::server
