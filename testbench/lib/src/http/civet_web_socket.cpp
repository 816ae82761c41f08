/*
 * Sends text frames over a civetweb WebSocket connection. Each write and markClosed hold the same
 * mutex, so no write reaches the connection after civetweb's close callback has run.
 */
#include "http/civet_web_socket.hpp"

namespace vistar::server::http {

CivetWebSocket::CivetWebSocket(mg_connection* conn, std::string remote_address)
    : conn_(conn), remote_address_(std::move(remote_address)) {}

bool CivetWebSocket::sendText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_.load() || conn_ == nullptr) return false;
  const int written = mg_websocket_write(conn_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  // A write of zero or fewer bytes marks the socket closed, so later sends return false without
  // writing.
  if (written <= 0) {
    open_.store(false);  // the peer is gone; the close callback will follow
    return false;
  }
  return true;
}

void CivetWebSocket::markClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.store(false);
  conn_ = nullptr;
}

}  // namespace vistar::server::http
