#pragma once
// Sends each published live image to the /stream clients from a thread of its own, so
// that building and queueing the messages never holds up publication. It always sends
// the newest image: one published while it was busy replaces any not yet sent.
// Each connection in turn keeps only the newest message it has not begun to send, so a
// slow client gets fewer frames and holds up no one.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>

#include "live/live_image.hpp"
#include "vistar/server/web_socket.hpp"

namespace vistar::server {

class StreamSender {
 public:
  StreamSender() = default;
  ~StreamSender();  // stop()
  StreamSender(const StreamSender&) = delete;
  StreamSender& operator=(const StreamSender&) = delete;

  void start();
  // Ends the thread; an image not yet sent is dropped.
  void stop();

  // The image to send next, in place of one not yet sent.
  void offer(LiveImagePtr image);

  // A client joins (binary: it takes binary messages) or leaves.
  void add(const WebSocketPtr& client, bool binary);
  void remove(const WebSocketPtr& client);
  std::size_t clientCount();

 private:
  void run();
  void send(const LiveImage& image);

  std::mutex mutex_;  // guards pending_ and running_
  std::condition_variable wake_;
  LiveImagePtr pending_;
  bool running_ = false;
  std::thread thread_;

  std::mutex client_mutex_;  // guards clients_; held while sends queue
  std::map<WebSocketPtr, bool> clients_;  // each with whether it takes binary messages
};

}  // namespace vistar::server
