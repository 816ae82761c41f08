#pragma once
// What the connections of one running HTTP engine share: the base every connection
// derives from, the registry of open connections, and the core that holds the rules,
// limits, workers and I/O context. Internal to the engine's sources.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "http/answer_counts.hpp"
#include "http/engine.hpp"
#include "http/worker_pool.hpp"

namespace vistar::server::http::detail {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

inline std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives the pages of a large request or answer, once freed, back to the system:
// otherwise the allocator keeps them for the thread's arena.
void giveBackMemory();

// An open connection, as the engine keeps track of it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the socket, from any thread; the connection then ends on its own.
  virtual void close() = 0;
  // Makes the connection's handle refuse further sends (before the engine goes away).
  virtual void detach() {}
  // When the connection began to wait for a request; 0 while it is busy or must not be
  // closed to make room for a new one.
  std::int64_t idleSince() const { return idle_since_.load(); }
  // True when the operation under way has been given longer than it was allowed.
  bool pastDeadline(std::int64_t now) const {
    const std::int64_t deadline = deadline_.load();
    return deadline != 0 && now > deadline;
  }

 protected:
  // The engine's sweep closes the connection once this passes; 0: no deadline. A plain
  // number instead of a timer per operation keeps system calls off the request path.
  template <typename Duration>
  void setDeadline(Duration allowed) {
    deadline_.store(monotonicNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(allowed).count());
  }
  void clearDeadline() { deadline_.store(0); }

  std::atomic<std::int64_t> idle_since_{0};
  std::atomic<std::int64_t> deadline_{0};
};

// Every open connection, so that stop() can close them and a new connection beyond the
// bound can take the place of the oldest idle one. Connections are never destroyed
// under the lock (a destructor removes its own entry).
class Registry {
 public:
  std::uint64_t add(const std::shared_ptr<Connection>& connection);
  void remove(std::uint64_t id);
  std::size_t size();
  std::vector<std::shared_ptr<Connection>> all();
  std::shared_ptr<Connection> oldestIdle();
  bool waitUntilEmpty(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t last_id_ = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> connections_;
};

// Everything the connections of one running engine share. Members are destroyed in
// reverse order: the I/O context (and with it any connection left) before the workers
// and the registry that connections use while they end.
struct Core {
  Core(RequestRules& r, const EngineLimits& l, AnswerCounts* a);

  RequestRules& rules;
  const EngineLimits limits;
  AnswerCounts* const answers;  // null: answers are not counted
  Registry registry;
  WorkerPool workers;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer sweeper;  // closes connections past their deadline
  std::vector<std::thread> io_threads;
  std::atomic<bool> stopping{false};
  int port = 0;

  bool isLarge(std::size_t bytes) const { return bytes >= limits.large_buffer_bytes; }
  void countAnswer(int status) {
    if (answers != nullptr) answers->count(status);
  }
  void giveBackMemoryLater() { workers.post(giveBackMemory); }
};

}  // namespace vistar::server::http::detail
