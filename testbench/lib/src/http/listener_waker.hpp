#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace vistar::server::http {

// civetweb's listening thread checks its stop flag only between polls of up to two
// seconds. While a stop is in progress, this pokes the listening socket with empty
// connections so that the poll returns and the stop completes at once.
class ListenerWaker {
 public:
  ListenerWaker(std::string host, int port);
  ~ListenerWaker();  // stops poking and joins its thread
  ListenerWaker(const ListenerWaker&) = delete;
  ListenerWaker& operator=(const ListenerWaker&) = delete;

 private:
  void run();

  std::string host_;
  int port_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace vistar::server::http
