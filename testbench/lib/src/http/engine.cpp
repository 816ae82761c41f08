#include "http/engine.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/engine_core.hpp"
#include "http/http_session.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"

namespace vistar::server::http {
namespace {

namespace net = detail::net;
using detail::Connection;
using detail::ConnectionSlot;
using detail::Core;
using detail::error_code;
using detail::tcp;

// ---------------------------------------------------------------------------------
// Accepting

void waitForClient(Core& core);

// Closes the connection that received least in its last seconds (the oldest of equals),
// idle or not: a client trickling a body or reading an answer slowly holds a place as
// surely as an idle one. A connection accepted less than a second ago is spared while an
// older one can go: its request may not have been read yet, and a client that just got
// in must get its answer. False when no connection may be closed.
bool makeRoom(Core& core) {
  const std::int64_t newcomer_since = detail::monotonicNs() - detail::kNewcomerGraceNs;
  std::shared_ptr<Connection> victim;
  bool victim_new = false;
  std::uint64_t least = 0;
  for (auto& connection : core.registry.all()) {
    if (!connection->evictable() || connection->evicted.load() || connection->socketClosed()) continue;
    const bool is_new = connection->since() > newcomer_since;
    const std::uint64_t received = connection->receivedLately();
    const bool better = !victim || (victim_new && !is_new) ||
                        (is_new == victim_new &&
                         (received < least || (received == least && connection->since() < victim->since())));
    if (better) {
      victim = connection;
      victim_new = is_new;
      least = received;
    }
  }
  if (!victim) return false;
  victim->evicted.store(true);
  victim->close();
  return true;
}

// A client is waiting: accept it when there is a place, else make one and wait for it
// (the client waits in the listening queue meanwhile).
void onClientWaiting(Core& core, error_code ec) {
  if (core.stopping.load() || ec == net::error::operation_aborted) return;
  if (core.open_sockets.load() >= core.bound) {
    core.awaiting_place.store(true);
    if (core.open_sockets.load() >= core.bound) {
      makeRoom(core);  // the place it frees (or any other) resumes accepting
      return;
    }
    if (!core.awaiting_place.exchange(false)) return;  // a freed place resumes it already
  }
  tcp::socket socket(net::make_strand(core.ioc));
  core.acceptor.accept(socket, ec);
  if (ec == net::error::would_block || ec == net::error::try_again) return waitForClient(core);
  if (ec) {  // out of descriptors, for example: try again a little later
    LOG_WARNING("HTTP server could not accept a connection: {}", ec.message());
    auto timer = std::make_shared<net::steady_timer>(core.acceptor.get_executor(), std::chrono::milliseconds(50));
    timer->async_wait([&core, timer](error_code) {
      if (!core.stopping.load()) waitForClient(core);
    });
    return;
  }
  const std::size_t open = core.open_sockets.fetch_add(1) + 1;
  if (open > core.peak_open.load()) core.peak_open.store(open);  // only this strand raises it
  detail::startHttpSession(core, std::move(socket), ConnectionSlot(core));
  waitForClient(core);
}

void waitForClient(Core& core) {
  core.acceptor.async_wait(tcp::acceptor::wait_read, [&core](error_code ec) { onClientWaiting(core, ec); });
}

// Several times a second: samples what each connection received and expires every
// connection whose operation is past its deadline.
void sweepNext(Core& core) {
  core.sweeper.expires_after(std::chrono::milliseconds(250));
  core.sweeper.async_wait([&core](error_code ec) {
    if (ec || core.stopping.load()) return;
    const std::int64_t now = detail::monotonicNs();
    for (auto& connection : core.registry.all()) {
      connection->sample();
      if (connection->pastDeadline(now)) connection->expire();
    }
    // A connection closed to make room frees its place at once; should one not have,
    // the next one makes room.
    if (core.awaiting_place.load() && core.open_sockets.load() >= core.bound) makeRoom(core);
    sweepNext(core);
  });
}

// Raises the open file limit to leave room for the connection bound plus the
// descriptors the server itself needs; the bound is lowered when it cannot be raised.
std::size_t connectionBound(std::size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
  const rlim_t wanted = static_cast<rlim_t>(connections + kReservedDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return connections;
  const std::size_t bound = connectionBoundUnder(connections, limit.rlim_cur);
  if (bound < connections) {
    LOG_WARNING("HTTP server: at most {} connections (open file limit {}, {} kept for recording and the camera)",
                bound, static_cast<unsigned long long>(limit.rlim_cur), kReservedDescriptors);
  }
  return bound;
}

}  // namespace

namespace detail {

void acceptNext(Core& core) { waitForClient(core); }

}  // namespace detail

namespace {

void runIo(Core& core) {
  nubra::fnd::SetThreadName("http-io");
  for (;;) {
    try {
      core.ioc.run();
      return;
    } catch (const std::exception& e) {
      LOG_ERROR("HTTP I/O thread: {}", e.what());
    }
  }
}

}  // namespace

std::size_t connectionBoundUnder(std::size_t connections, std::uint64_t open_file_limit) {
  const std::uint64_t usable = open_file_limit > kReservedDescriptors ? open_file_limit - kReservedDescriptors : 0;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(connections, usable)));
}

struct Engine::State {
  State(RequestRules& rules, const EngineLimits& limits, AnswerCounts* answers) : core(rules, limits, answers) {}
  Core core;
};

Engine::Engine(RequestRules& rules, EngineLimits limits, AnswerCounts* answers)
    : rules_(rules), limits_(limits), answers_(answers) {}

Engine::~Engine() { stop(); }

bool Engine::start(const std::string& host, int port, std::string& error) {
  if (state_) return true;
  auto state = std::make_unique<State>(rules_, limits_, answers_);
  Core& core = state->core;
  core.bound = connectionBound(limits_.max_connections);
  try {
    tcp::resolver resolver(core.ioc);
    const auto results = resolver.resolve(host, std::to_string(port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service);
    if (results.empty()) throw std::runtime_error("no address for " + host);
    const tcp::endpoint endpoint = results.begin()->endpoint();
    core.acceptor.open(endpoint.protocol());
    core.acceptor.set_option(net::socket_base::reuse_address(true));
    core.acceptor.bind(endpoint);
    core.acceptor.listen(net::socket_base::max_listen_connections);
    core.acceptor.non_blocking(true);  // accepts only what is waiting
    core.port = core.acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  waitForClient(core);
  sweepNext(core);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.io_threads); ++i) {
    core.io_threads.emplace_back([&core] { runIo(core); });
  }
  state_ = std::move(state);
  return true;
}

void Engine::stop() {
  if (!state_) return;
  Core& core = state_->core;
  core.stopping.store(true);
  net::post(core.acceptor.get_executor(), [&core] {
    error_code ignored;
    core.acceptor.close(ignored);
  });
  net::post(core.sweeper.get_executor(), [&core] { core.sweeper.cancel(); });
  for (auto& connection : core.registry.all()) connection->close();
  core.workers.stop();  // handlers in flight finish; queued ones are dropped
  core.budget.dropWaiting();
  // A connection accepted while the acceptor was closing is caught by a later round.
  bool ended = false;
  for (int round = 0; round < 40 && !ended; ++round) {
    ended = core.registry.waitUntilEmpty(std::chrono::milliseconds(50));
    if (!ended) {
      for (auto& connection : core.registry.all()) connection->close();
    }
  }
  if (!ended) {
    LOG_WARNING("HTTP server stopping with {} connections still open", core.registry.size());
    for (auto& connection : core.registry.all()) connection->detach();
  }
  core.ioc.stop();
  for (auto& thread : core.io_threads) thread.join();
  state_.reset();
}

int Engine::port() const { return state_ ? state_->core.port : 0; }

std::size_t Engine::peakConnections() const { return state_ ? state_->core.peak_open.load() : 0; }

}  // namespace vistar::server::http
