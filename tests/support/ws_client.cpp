#include "ws_client.hpp"

#include <civetweb.h>

namespace vistar::test {

WsClient::WsClient(int port, const std::string& path) {
  static const bool initialised = (mg_init_library(0), true);
  (void)initialised;
  char error[256] = {};
  conn_ = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, path.c_str(), nullptr,
                                      onData, onClose, this);
  if (!conn_) error_ = error;
}

WsClient::~WsClient() { close(); }

bool WsClient::send(const std::string& text) {
  if (!conn_) return false;
  return mg_websocket_client_write(conn_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
}

bool WsClient::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

bool WsClient::waitForClose(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

std::vector<std::string> WsClient::messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void WsClient::close() {
  if (conn_) {
    mg_close_connection(conn_);  // joins the client's reader thread
    conn_ = nullptr;
  }
}

int WsClient::onData(mg_connection*, int flags, char* data, std::size_t length, void* self) {
  auto* client = static_cast<WsClient*>(self);
  if ((flags & 0x0f) == MG_WEBSOCKET_OPCODE_TEXT) {
    std::lock_guard<std::mutex> lock(client->mutex_);
    client->messages_.emplace_back(data, length);
    client->changed_.notify_all();
  }
  return 1;
}

void WsClient::onClose(const mg_connection*, void* self) {
  auto* client = static_cast<WsClient*>(self);
  std::lock_guard<std::mutex> lock(client->mutex_);
  client->closed_ = true;
  client->changed_.notify_all();
}

}  // namespace vistar::test
