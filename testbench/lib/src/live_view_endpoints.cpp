// The live-view endpoints: /image (polled latest image) and the /stream WebSocket.

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "live/live_image_message.hpp"
#include "live/stream_client.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/base64.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

// The number after the first "since=" (leading blanks and a sign allowed, reading
// stops at the first non-digit); nothing when absent, without digits or out of range.
std::optional<std::int64_t> sinceFrameId(const std::string& request) {
  // Finds the first "since=" anywhere in the request, e.g. "GET /image?since=42 HTTP/1.1" gives 42
  // and "since=x" gives nothing.
  const auto pos = request.find("since=");
  if (pos == std::string::npos) return std::nullopt;
  // 6 skips the length of "since=".
  const char* text = request.c_str() + pos + 6;
  char* end = nullptr;
  // strtoll sets errno only on a failure, so it is cleared first to tell an overflow apart from an
  // earlier error.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

}  // namespace

bool CameraServer::streamingEnabled() const {
  // Streaming needs both the enabled flag and the "websocket" protocol.
  return config_.streaming.enabled && config_.streaming.protocol == "websocket";
}

std::string CameraServer::imageJson(const std::string& request) {
  const auto camera = controller();
  // No image is served while the controller is missing or the camera is disconnected.
  if (!camera || !camera->isConnected()) return "{\"status\":\"error\",\"message\":\"Not connected\"}";

  std::vector<std::uint8_t> bytes;
  DataFramePtr frame;
  std::int32_t width = 0;
  std::int32_t height = 0;
  {
    // The fields are copied under the lock so the base64 encoding below runs without holding it.
    std::lock_guard<std::mutex> lock(latest_image_mutex_);
    if (!latest_image_.frame) return "{\"status\":\"ok\",\"message\":\"No frame available yet\"}";
    const auto since = sinceFrameId(request);
    // A client that already has this frame_id gets a short reply without image data.
    if (since && *since == latest_image_.frame->frame_id) return "{\"status\":\"ok\",\"changed\":false}";
    bytes = latest_image_.bytes;
    frame = latest_image_.frame;
    width = latest_image_.width;
    height = latest_image_.height;
  }

  const bool raw = config_.web_interface.compression == "raw";
  const std::int64_t start = common::TimeNow();
  const std::string image = base64Encode(bytes.data(), bytes.size());
  LOG_DEBUG("[IMG] fid={} b64={:.1f}ms {}={}B", frame->frame_id,
            static_cast<double>(common::TimeNow() - start) / 1e6, raw ? "raw" : "jpeg", bytes.size());
  return liveImageMessage({width, height, frame.get(), raw}, image, true);
}

WebSocketHandlers CameraServer::streamHandlers() {
  WebSocketHandlers handlers;
  handlers.onOpen = [this](const WebSocketPtr& connection) {
    LOG_INFO("WebSocket client connected");
    // The client, and so its sender thread, is built before the lock is taken.
    auto client = std::make_unique<StreamClient>(connection);
    std::lock_guard<std::mutex> lock(client_mutex_);
    stream_clients_[connection] = std::move(client);
  };
  handlers.onMessage = [](const WebSocketPtr&, const std::string& text) {
    LOG_DEBUG("WebSocket message: {}", text);  // clients send nothing the server acts on
  };
  handlers.onClose = [this](const WebSocketPtr& connection) {
    LOG_INFO("WebSocket client disconnected");
    // Declared before the lock guard, so it is destroyed after the guard releases the lock; when
    // the connection is not found it stays null.
    std::unique_ptr<StreamClient> client;  // its sender is joined after the client mutex is released
    std::lock_guard<std::mutex> lock(client_mutex_);
    auto it = stream_clients_.find(connection);
    if (it != stream_clients_.end()) {
      client = std::move(it->second);
      stream_clients_.erase(it);
    }
  };
  return handlers;
}

}  // namespace vistar::server
