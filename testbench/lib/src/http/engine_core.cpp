#include "http/engine_core.hpp"

#include <malloc.h>

#include <limits>

#include <boost/asio/strand.hpp>

namespace vistar::server::http::detail {

void giveBackMemory() { malloc_trim(0); }

std::uint64_t Registry::add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t id = ++last_id_;
  connections_.emplace(id, connection);
  return id;
}

void Registry::remove(std::uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(id);
  }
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

std::shared_ptr<Connection> Registry::oldestIdle() {
  std::shared_ptr<Connection> oldest;
  std::int64_t oldest_since = std::numeric_limits<std::int64_t>::max();
  for (auto& connection : all()) {
    const std::int64_t since = connection->idleSince();
    if (since != 0 && since < oldest_since) {
      oldest_since = since;
      oldest = connection;
    }
  }
  return oldest;
}

bool Registry::waitUntilEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return connections_.empty(); });
}

Core::Core(RequestRules& r, const EngineLimits& l, AnswerCounts* a)
    : rules(r),
      limits(l),
      answers(a),
      workers(l.worker_threads),
      ioc(static_cast<int>(l.io_threads)),
      acceptor(net::make_strand(ioc)),
      sweeper(net::make_strand(ioc)) {}

}  // namespace vistar::server::http::detail
