#pragma once
// WebSocket routes of the HTTP front end, independent of the engine underneath.

#include <functional>
#include <memory>
#include <string>

namespace vistar::server {

// One connected WebSocket client. Safe to use from any thread; after the peer is
// gone every send returns false and nothing touches the closed connection.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Sends one text message; false once the connection is closed or the write failed.
  virtual bool sendText(const std::string& text) = 0;
  virtual bool isOpen() const = 0;
  virtual std::string remoteAddress() const = 0;
};

using WebSocketPtr = std::shared_ptr<WebSocketConnection>;

// Callbacks of a WebSocket route; each may be empty. They run on the connection's
// worker thread. onClose is called once per opened connection.
struct WebSocketHandlers {
  std::function<void(const WebSocketPtr&)> onOpen;
  std::function<void(const WebSocketPtr&, const std::string&)> onMessage;
  std::function<void(const WebSocketPtr&)> onClose;
};

}  // namespace vistar::server
