#pragma once
// WebSocket routes of the HTTP front end, independent of the engine underneath.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vistar::server {

// One connected WebSocket client. Safe to use from any thread; a send only queues the
// message and never waits for the peer. After the peer is gone every send returns false
// and nothing touches the closed connection.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Queues one text message behind the ones not yet sent; false once the connection is
  // closed (a peer that leaves megabytes of these unread is closed).
  virtual bool sendText(const std::string& text) = 0;
  // Queues a text message that replaces the one given here before, if that one has not
  // begun to go out: a slow peer receives fewer of these messages (live frames), always
  // the newest, and holds up no one. false once the connection is closed.
  virtual bool sendLatest(std::shared_ptr<const std::string> message) = 0;
  // The same for a binary message; it takes the same place as the text ones.
  virtual bool sendLatestBinary(std::shared_ptr<const std::string> message) = 0;
  virtual bool isOpen() const = 0;
  virtual std::string remoteAddress() const = 0;
  // The target of the upgrade request as sent: the path, then "?" and the query.
  virtual std::string target() const = 0;
};

using WebSocketPtr = std::shared_ptr<WebSocketConnection>;

// Callbacks of a WebSocket route; each may be empty. They run on the front end's I/O
// threads, in order for one connection, and must return quickly (sends only queue).
// onClose is called once per opened connection.
struct WebSocketHandlers {
  std::function<void(const WebSocketPtr&)> onOpen;
  std::function<void(const WebSocketPtr&, const std::string&)> onMessage;
  std::function<void(const WebSocketPtr&)> onClose;
  // Connections open on the route at once; an upgrade beyond is refused with 503.
  // 0: no bound.
  std::size_t max_connections = 0;
};

}  // namespace vistar::server
