/*
 * Binds each camera-server endpoint to its handler on the HTTP server in a single pass. Every
 * route is a lambda that captures the CameraServer, so handlers work on the server's own state.
 * Handlers that need the request body receive it; the others ignore their argument. The WebSocket
 * route takes its handlers from the live publisher.
 */
#include "live/publisher.hpp"
#include "telemetry/telemetry_sampler.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {

// Registers the endpoints in their fixed order; "/", "/logo.png" and "/health" come
// from the front end itself. The order of the calls is the order of the route table:
//   1 /status, 2 /params, 3 /params/native, 4 /params/native/content (raw),
//   5 /connect, 6 /disconnect, 7 /acquisition/start, 8 /acquisition/stop, 9 /config,
//   10-22 the recording endpoints, 23 /image, 24 /set, 25 /reset_roi, 26 /reset,
//   then /stream (WebSocket, when streaming is on), 27 /telemetry/current,
//   28 /statistics/current, 29 /metrics (raw: Prometheus text).
void CameraServer::registerRoutes(HttpServer& http) {
  // The parameterless handlers take an unnamed string, so whatever body is sent to these paths is
  // discarded.
  http.setRoute("/status", [this](const std::string&) { return handleStatus(); });
  http.setRoute("/params", [this](const std::string&) { return handleParams(); });
  http.setRoute("/params/native", [this](const std::string&) { return handleNativeParams(); });
  http.setRawRoute("/params/native/content", [this](const std::string&) { return handleNativeParamsContent(); });
  http.setRoute("/connect", [this](const std::string&) { return handleConnect(); });
  http.setRoute("/disconnect", [this](const std::string&) { return handleDisconnect(); });
  http.setRoute("/acquisition/start", [this](const std::string&) { return handleAcquisitionStart(); });
  http.setRoute("/acquisition/stop", [this](const std::string&) { return handleAcquisitionStop(); });
  http.setRoute("/config", [this](const std::string&) { return handleConfig(); });

  // Of the recording routes, config, stop, status and files ignore the body; every other recording
  // handler receives it whole and reads its fields from it.
  http.setRoute("/recording/config", [this](const std::string&) { return handleRecordingConfig(); });
  http.setRoute("/recording/start", [this](const std::string& body) { return handleRecordingStart(body); });
  http.setRoute("/recording/stop", [this](const std::string&) { return handleRecordingStop(); });
  http.setRoute("/recording/status", [this](const std::string&) { return handleRecordingStatus(); });
  http.setRoute("/recording/files", [this](const std::string&) { return handleRecordingFiles(); });
  http.setRoute("/recording/storage", [this](const std::string& body) { return handleRecordingStorage(body); });
  http.setRoute("/recording/info", [this](const std::string& body) { return handleRecordingInfo(body); });
  http.setRoute("/recording/header", [this](const std::string& body) { return handleRecordingHeader(body); });
  http.setRoute("/recording/timestamps", [this](const std::string& body) { return handleRecordingTimestamps(body); });
  http.setRoute("/recording/delete", [this](const std::string& body) { return handleRecordingDelete(body); });
  http.setRoute("/recording/move", [this](const std::string& body) { return handleRecordingMove(body); });
  http.setRoute("/recording/mkdir", [this](const std::string& body) { return handleRecordingMkdir(body); });
  http.setRoute("/recording/image", [this](const std::string& body) { return handleRecordingImage(body); });

  // /image is the only route registered with setSharedRoute, and its lambda passes what it
  // receives to imageAnswer rather than to a handle method.
  http.setSharedRoute("/image", [this](const std::string& request) { return imageAnswer(request); });

  http.setRoute("/set", [this](const std::string& body) { return handleSet(body); });
  http.setRoute("/reset_roi", [this](const std::string&) { return handleResetRoi(); });
  http.setRoute("/reset", [this](const std::string& body) { return handleReset(body); });

  // Without streaming, /stream is simply never registered; the viewer limit is read from the
  // configuration at the moment of registration.
  if (streamingEnabled()) http.setWebSocketRoute("/stream", publisher_->streamHandlers(config_.streaming.max_viewers));

  // The telemetry and statistics answers come straight from the sampler and statisticsJson rather
  // than from a handle method.
  http.setRoute("/telemetry/current", [this](const std::string&) { return telemetry_->json(); });

  http.setRoute("/statistics/current", [this](const std::string&) { return statisticsJson(); });

  // This lambda also captures http by reference, so the HttpServer must outlive every call of the
  // route; handleMetrics receives the server itself.
  http.setRawRoute("/metrics", [this, &http](const std::string&) { return handleMetrics(http); });
}

}  // namespace vistar::server
