#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <civetweb.h>

#include "vistar/server/web_socket.hpp"

namespace vistar::server::http {

// A WebSocket client on a civetweb connection. civetweb frees the connection after
// its close callback, so the close callback marks this object closed under the same
// lock that every send holds.
class CivetWebSocket : public WebSocketConnection {
 public:
  CivetWebSocket(mg_connection* conn, std::string remote_address);

  bool sendText(const std::string& text) override;
  bool isOpen() const override { return open_.load(); }
  std::string remoteAddress() const override { return remote_address_; }

  // Called from civetweb's close callback; no send reaches the connection afterwards.
  void markClosed();

 private:
  std::mutex mutex_;  // held during each write and while closing
  mg_connection* conn_;
  std::atomic<bool> open_{true};
  const std::string remote_address_;
};

}  // namespace vistar::server::http
