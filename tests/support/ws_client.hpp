#pragma once
// A WebSocket client for tests: connects to a loopback server and collects the
// messages it receives, text and binary.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vistar::test {

class WsClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects to ws://127.0.0.1:port/path, sending the extra request headers given.
  WsClient(int port, const std::string& path, const Headers& headers = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connected() const;
  // Why the connection failed, and the status of a refused upgrade (0 when none came).
  const std::string& error() const;
  int refusedStatus() const;

  // Sends one text message; true once it is written.
  bool send(const std::string& text);
  // Waits until at least `count` messages arrived; false on time-out.
  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout);
  // Waits until the server closed the connection.
  bool waitForClose(std::chrono::milliseconds timeout);
  // Every message received, in order, text or binary.
  std::vector<std::string> messages();
  std::size_t messageCount();
  // How many of them were binary.
  std::size_t binaryMessageCount();
  // Closes the connection (a close frame, then the socket) and ends the client's thread.
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vistar::test
