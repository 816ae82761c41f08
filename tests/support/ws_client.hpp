#pragma once
// A WebSocket client for tests: connects to a loopback server and collects the text
// messages it receives.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct mg_connection;

namespace vistar::test {

class WsClient {
 public:
  // Connects to ws://127.0.0.1:port/path.
  WsClient(int port, const std::string& path);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connected() const { return conn_ != nullptr; }
  const std::string& error() const { return error_; }
  bool send(const std::string& text);
  // Waits until at least `count` messages arrived; false on time-out.
  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until the server closed the connection.
  bool waitForClose(std::chrono::milliseconds timeout);
  std::vector<std::string> messages();
  void close();

 private:
  static int onData(mg_connection* conn, int flags, char* data, std::size_t length, void* self);
  static void onClose(const mg_connection* conn, void* self);

  mg_connection* conn_ = nullptr;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  bool closed_ = false;
};

}  // namespace vistar::test
