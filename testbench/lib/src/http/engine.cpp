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
using detail::Core;
using detail::error_code;
using detail::tcp;

// ---------------------------------------------------------------------------------
// Accepting

void acceptNext(Core& core);

void onAccept(Core& core, error_code ec, tcp::socket socket) {
  if (core.stopping.load() || ec == net::error::operation_aborted) return;
  if (ec) {  // out of descriptors, for example: try again a little later
    LOG_WARNING("HTTP server could not accept a connection: {}", ec.message());
    auto timer = std::make_shared<net::steady_timer>(core.acceptor.get_executor(), std::chrono::milliseconds(50));
    timer->async_wait([&core, timer](error_code) {
      if (!core.stopping.load()) acceptNext(core);
    });
    return;
  }
  if (core.registry.size() >= core.limits.max_connections) {
    if (auto oldest = core.registry.oldestIdle()) {
      oldest->close();
    } else {
      error_code ignored;
      socket.close(ignored);  // every connection is busy: refuse this one
      return acceptNext(core);
    }
  }
  detail::startHttpSession(core, std::move(socket));
  acceptNext(core);
}

void acceptNext(Core& core) {
  core.acceptor.async_accept(net::make_strand(core.ioc), [&core](error_code ec, tcp::socket socket) {
    onAccept(core, ec, std::move(socket));
  });
}

// Several times a second: closes every connection whose operation is past its deadline.
void sweepNext(Core& core) {
  core.sweeper.expires_after(std::chrono::milliseconds(250));
  core.sweeper.async_wait([&core](error_code ec) {
    if (ec || core.stopping.load()) return;
    const std::int64_t now = detail::monotonicNs();
    for (auto& connection : core.registry.all()) {
      if (connection->pastDeadline(now)) connection->close();
    }
    sweepNext(core);
  });
}

// Room for the connection bound plus the files the server itself opens.
void allowEnoughOpenFiles(std::size_t connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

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

struct Engine::State {
  State(RequestRules& rules, const EngineLimits& limits, AnswerCounts* answers) : core(rules, limits, answers) {}
  Core core;
};

Engine::Engine(RequestRules& rules, EngineLimits limits, AnswerCounts* answers)
    : rules_(rules), limits_(limits), answers_(answers) {}

Engine::~Engine() { stop(); }

bool Engine::start(const std::string& host, int port, std::string& error) {
  if (state_) return true;
  allowEnoughOpenFiles(limits_.max_connections);
  auto state = std::make_unique<State>(rules_, limits_, answers_);
  Core& core = state->core;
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
    core.port = core.acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  acceptNext(core);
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

}  // namespace vistar::server::http
