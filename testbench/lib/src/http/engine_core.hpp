#pragma once
// What the connections of one running HTTP engine share: the base every connection
// derives from, the registry of open connections, and the core that holds the rules,
// limits, workers and I/O context. Internal to the engine's sources.

#include <array>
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
#include "http/buffer_budget.hpp"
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

struct Core;

// One place under the connection bound, held while the connection's socket is open.
// Moves with the socket (to a WebSocket connection); giving it back lets the engine
// accept the next client.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(Core& core) : core_(&core) {}
  ~ConnectionSlot() { release(); }
  ConnectionSlot(ConnectionSlot&& other) noexcept : core_(other.core_) { other.core_ = nullptr; }
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  void release();

 private:
  Core* core_ = nullptr;
};

// How long a connection just accepted is spared when room must be made.
constexpr std::int64_t kNewcomerGraceNs = 1'000'000'000;

// An open connection, as the engine keeps track of it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the socket, from any thread; the connection then ends on its own.
  virtual void close() = 0;
  // The operation under way is past its deadline (called by the engine's sweep).
  virtual void expire() { close(); }
  // Makes the connection's handle refuse further sends (before the engine goes away).
  virtual void detach() {}
  // False for a connection that is never closed to make room for a new one (a
  // WebSocket viewer: those have their own bound).
  virtual bool evictable() const { return true; }

  // True when the operation under way has been given longer than it was allowed.
  bool pastDeadline(std::int64_t now) const {
    const std::int64_t deadline = deadline_.load();
    return deadline != 0 && now > deadline;
  }

  // For the engine's sweep and accept (one strand): the bytes received in the last few
  // seconds, sampled at every sweep, choose the connection that makes room.
  static constexpr std::size_t kSamples = 20;  // 5 s at one sample per 250 ms
  void sample() {
    samples_[next_sample_] = received_.load();
    next_sample_ = (next_sample_ + 1) % kSamples;
  }
  std::uint64_t receivedLately() const { return received_.load() - samples_[next_sample_]; }
  std::atomic<bool> evicted{false};  // chosen to make room (set once)
  // True once the connection's socket is closed (or handed on): closing it again would
  // free no place.
  bool socketClosed() const { return socket_closed_.load(); }
  std::int64_t since() const { return since_; }  // when it was accepted

 protected:
  // The engine's sweep expires the connection once this passes; 0: no deadline. A plain
  // number instead of a timer per operation keeps system calls off the request path.
  template <typename Duration>
  void setDeadline(Duration allowed) {
    setDeadlineAt(monotonicNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(allowed).count());
  }
  void setDeadlineAt(std::int64_t when) { deadline_.store(when); }
  void clearDeadline() { deadline_.store(0); }
  void noteReceived(std::size_t bytes) { received_.fetch_add(bytes); }
  void noteSocketClosed() { socket_closed_.store(true); }

 private:
  const std::int64_t since_ = monotonicNs();
  std::atomic<std::int64_t> deadline_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<bool> socket_closed_{false};
  std::array<std::uint64_t, kSamples> samples_{};  // the sweep's strand only
  std::size_t next_sample_ = 0;
};

// Every open connection, so that stop() can close them and a new connection at the
// bound can take the place of another. Connections are never destroyed under the lock
// (a destructor removes its own entry).
class Registry {
 public:
  std::uint64_t add(const std::shared_ptr<Connection>& connection);
  void remove(std::uint64_t id);
  std::size_t size();
  std::vector<std::shared_ptr<Connection>> all();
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
  BufferBudget budget;  // request bodies and unsent answers
  std::atomic<bool> stopping{false};
  // Connections whose sockets are open, never more than `bound`. While the bound is
  // reached the acceptor waits for a place (`awaiting_place`).
  std::size_t bound = 0;
  std::atomic<std::size_t> open_sockets{0};
  std::atomic<bool> awaiting_place{false};
  std::atomic<std::size_t> peak_open{0};
  WorkerPool workers;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer sweeper;  // on the acceptor's strand
  std::vector<std::thread> io_threads;
  int port = 0;

  void placeFreed();

  bool isLarge(std::size_t bytes) const { return bytes >= limits.large_buffer_bytes; }
  void countAnswer(int status) {
    if (answers != nullptr) answers->count(status);
  }
  void giveBackMemoryLater() { workers.post(giveBackMemory); }
};

// The engine's acceptor: takes the next client once there is a place for it.
void acceptNext(Core& core);

}  // namespace vistar::server::http::detail
