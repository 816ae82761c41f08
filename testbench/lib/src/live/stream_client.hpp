#pragma once
// One /stream client with a sender thread of its own. The publisher offers each
// message and moves on; a message not yet sent is replaced by a newer one, so a slow
// peer receives fewer frames instead of holding up the publisher or other clients.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vistar/server/web_socket.hpp"

namespace vistar::server {

class StreamClient {
 public:
  using Message = std::shared_ptr<const std::string>;

  explicit StreamClient(WebSocketPtr connection);
  // Stops the sender; waits for a send in progress to end.
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  // Hands the message to the sender without waiting; false once the connection is
  // closed or a send failed, so that the caller drops the client.
  bool offer(Message message);
  bool isOpen() const;

 private:
  void sendLoop();

  const WebSocketPtr connection_;
  mutable std::mutex mutex_;  // guards pending_, stopping_, failed_
  std::condition_variable wake_;
  Message pending_;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread sender_;
};

}  // namespace vistar::server
