/*
 * Implements the shared pieces of a running engine: the registry that tracks open connections by
 * id under one mutex, the core's construction, and the return of a place under the connection
 * bound. A connection slot's release calls placeFreed at most once, which lowers the open-socket
 * count and, when the acceptor was waiting at the bound, posts acceptNext on the acceptor's strand
 * unless the engine is stopping.
 */
#include "http/engine_core.hpp"

#include <malloc.h>

#include <limits>
#include <utility>

#include <boost/asio/post.hpp>

#include <boost/asio/strand.hpp>

namespace vistar::server::http::detail {

// A pad of 0 lets the allocator release all free memory it can, not only the top of the heap.
void giveBackMemory() { malloc_trim(0); }

std::uint64_t Registry::add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids start at 1 and only increase, so an id is never handed out twice and remove() of an ended
  // connection cannot erase a newer one.
  const std::uint64_t id = ++last_id_;
  connections_.emplace(id, connection);
  return id;
}

void Registry::remove(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(id);
  }
  // Notified after the lock is released; every removal wakes waitUntilEmpty, which then re-checks
  // emptiness itself.
  changed_.notify_all();
}

std::size_t Registry::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

std::vector<std::shared_ptr<Connection>> Registry::all() {
  std::vector<std::shared_ptr<Connection>> live;
  std::lock_guard<std::mutex> lock(mutex_);
  live.reserve(connections_.size());
  for (auto& entry : connections_) {
    // A connection whose last owner is going away is destroyed by that owner, after
    // this lock is released: lock() fails for it.
    if (auto connection = entry.second.lock()) live.push_back(std::move(connection));
  }
  return live;
}

bool Registry::waitUntilEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // False when the timeout passes with connections still registered; the predicate also covers
  // spurious wakeups.
  return changed_.wait_for(lock, timeout, [this] { return connections_.empty(); });
}

Core::Core(RequestRules& r, const EngineLimits& l, AnswerCounts* a)
    : rules(r),
      limits(l),
      answers(a),
      budget(l.max_buffered_bytes),
      workers(l.worker_threads),
      ioc(static_cast<int>(l.io_threads)),
      acceptor(net::make_strand(ioc)),
      sweeper(acceptor.get_executor()) {}

void Core::placeFreed() {
  open_sockets.fetch_sub(1);
  // exchange clears the flag, so when several places free at once only the first posts a new
  // accept.
  if (awaiting_place.exchange(false) && !stopping.load()) {
    net::post(acceptor.get_executor(), [this] { acceptNext(*this); });
  }
}

void ConnectionSlot::release() {
  // exchange nulls core_ before the call, so a second release, or the destructor after an explicit
  // one, frees no second place.
  if (core_ != nullptr) std::exchange(core_, nullptr)->placeFreed();
}

}  // namespace vistar::server::http::detail
