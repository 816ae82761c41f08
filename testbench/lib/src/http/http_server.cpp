/*
 * Implements the HTTP front end over the engine. Impl is the rules object whose plan() the engine
 * calls on an I/O thread for each request head; it returns an immediate answer, a closure to run
 * on a worker, or a WebSocket upgrade. Routes are filled by the set*Route methods before start();
 * start() builds a fresh engine with limits taken from the config and publishes its port, and
 * stop() tears that engine down. Handler exceptions are turned into 500 answers here instead of
 * reaching the engine.
 */
#include "vistar/server/http_server.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "http/answer_counts.hpp"
#include "http/basic_auth.hpp"
#include "http/browser_guard.hpp"
#include "http/engine.hpp"
#include "http/loopback_host.hpp"
#include "http/query_text.hpp"
#include "nubra/fnd/log.hpp"
#include "http/resource_locations.hpp"
#include "http/web_folder.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {

using http::Answer;
using http::CacheConditions;
using http::fileAnswer;
using http::Plan;
using http::RequestHead;
using http::webFolderAnswer;

namespace {

Answer json(int status, std::string body) { return {status, "application/json", std::move(body), false}; }
Answer notFound() { return {404, "", "", false}; }

Plan answerNow(Answer answer) {
  Plan plan;
  plan.kind = Plan::Kind::kAnswer;
  plan.answer = std::move(answer);
  return plan;
}

Plan runOnWorker(std::function<Answer(const std::string&)> run) {
  Plan plan;
  plan.kind = Plan::Kind::kRun;
  plan.run = std::move(run);
  return plan;
}

constexpr std::string_view kWebPrefix = "/web/";
// The API document, a file of the page's folder, also served under its own path.
constexpr std::string_view kApiDocumentPath = "/openapi.json";
constexpr std::string_view kApiDocumentFile = "openapi.json";

CacheConditions cacheConditions(const RequestHead& head) { return {head.if_none_match, head.if_modified_since}; }

// The handler's head text becomes the body and its shared text follows it without a copy; an
// exception's message is JSON-escaped by jsonString into a 500 body.
Answer runJsonHandler(const SharedJsonHandler& handler, const std::string& text) {
  try {
    SharedJsonAnswer answer = handler(text);
    Answer sent = json(200, std::move(answer.head));
    sent.shared_body = std::move(answer.shared);
    sent.shared_from = answer.shared_from;
    return sent;
  } catch (const std::exception& e) {
    return json(500, "{\"error\":" + jsonString(e.what()) + "}");
  } catch (...) {
    return json(500, "{\"error\":\"Unknown error\"}");
  }
}

Answer runRawHandler(const RawHandler& handler, const std::string& text) {
  try {
    auto [type, body] = handler(text);
    return {200, std::move(type), std::move(body), false};
  } catch (const std::exception& e) {
    return {500, "text/plain", std::string("Error: ") + e.what(), false};
  } catch (...) {
    return {500, "text/plain", "Unknown error", false};
  }
}

}  // namespace

// The front end's rules: which request gets which answer. The engine underneath moves
// the bytes and runs the handlers on its workers.
struct HttpServer::Impl : http::RequestRules {
  explicit Impl(const HttpServerConfig& cfg) : config(cfg), auth(cfg.basic_auth), guard(cfg) {}

  // CORS headers are attached after routing so that refusals, 401s and 404s carry them as well as
  // handler answers.
  Plan plan(const RequestHead& head) override {
    Plan plan = route(head);
    plan.answer_headers = guard.corsHeaders(head);
    return plan;
  }

  Plan route(const RequestHead& head) {
    // The guard runs before authentication and both before routing, so a refused or
    // unauthenticated request gets its refusal whatever path it names.
    if (auto refused = guard.judge(head)) return answerNow(std::move(*refused));
    // A missing Authorization header is passed to BasicAuth as a null pointer.
    if (!auth.accepts(head.authorization ? head.authorization->c_str() : nullptr)) {
      Answer refused = json(401, "{\"error\":\"Unauthorized\"}");
      refused.ask_credentials = true;
      return answerNow(std::move(refused));
    }

    // Example: "/api/x?a=1" gives path "/api/x" and query "a=1"; with no "?", substr(0, npos)
    // keeps the whole target and the query stays empty.
    const std::size_t mark = head.target.find('?');
    const std::string path = head.target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : head.target.substr(mark + 1);

    // Upgrades are matched on the path alone, before any method check.
    if (head.upgrade) {
      const auto it = web_socket_routes.find(path);
      if (it == web_socket_routes.end()) return answerNow(notFound());
      Plan plan;
      plan.kind = Plan::Kind::kUpgrade;
      plan.web_socket = it->second.get();
      return plan;
    }

    // HEAD is routed exactly like GET.
    const bool is_get = head.method == "GET" || head.method == "HEAD";
    const bool is_post = head.method == "POST";
    if (is_get) {
      if (path == "/") {
        // File reads run on a worker because they touch the disk; the validators are copied into
        // the closure, which runs after plan() has returned.
        return runOnWorker([conditions = cacheConditions(head)](const std::string&) {
          return fileAnswer(http::resourceLocations().web_dir / "index.html", "text/html; charset=utf-8", conditions);
        });
      }
      if (path == "/logo.png") {
        return runOnWorker([conditions = cacheConditions(head)](const std::string&) {
          return fileAnswer(http::resourceLocations().logo_path, "image/jpeg", conditions);
        });
      }
      if (path.compare(0, kWebPrefix.size(), kWebPrefix) == 0) {
        // The remainder after "/web/" goes to webFolderAnswer as a name, and that function decides
        // what it opens.
        return runOnWorker([name = path.substr(kWebPrefix.size()), conditions = cacheConditions(head)](const std::string&) {
          return webFolderAnswer(http::resourceLocations().web_dir, name, conditions);
        });
      }
      if (path == kApiDocumentPath) {
        return runOnWorker([conditions = cacheConditions(head)](const std::string&) {
          return fileAnswer(http::resourceLocations().web_dir / kApiDocumentFile, "application/json", conditions);
        });
      }
      // Fixed text, so it is answered on the I/O thread with no worker.
      if (path == "/health") return answerNow(json(200, "{\"status\":\"ok\"}"));
    }
    // Routes are fixed while the server runs, so the handlers are used in place.
    if (const auto it = json_routes.find(path); it != json_routes.end()) {
      // std::map nodes do not move, and set*Route refuses changes while running, so this pointer
      // stays valid for the closure.
      const SharedJsonHandler* handler = &it->second;
      if (is_get) {
        // For GET the handler text is built from path and query on the I/O thread; the request
        // body is ignored.
        return runOnWorker([handler, text = http::getHandlerText(path, query.c_str())](const std::string&) {
          return runJsonHandler(*handler, text);
        });
      }
      // For POST the body, read by the engine within max_body_bytes, is the handler text; any
      // other method on a JSON route gets 404.
      if (is_post) return runOnWorker([handler](const std::string& body) { return runJsonHandler(*handler, body); });
      return answerNow(notFound());
    }
    // Raw routes answer GET and HEAD only; other methods fall through to 404.
    if (const auto it = raw_routes.find(path); it != raw_routes.end() && is_get) {
      const RawHandler* handler = &it->second;
      return runOnWorker([handler, text = http::getHandlerText(path, query.c_str())](const std::string&) {
        return runRawHandler(*handler, text);
      });
    }
    return answerNow(notFound());
  }

  HttpServerConfig config;
  http::BasicAuth auth;
  http::BrowserGuard guard;
  // Filled before start() and only read while running.
  std::map<std::string, SharedJsonHandler> json_routes;
  std::map<std::string, RawHandler> raw_routes;
  std::map<std::string, std::unique_ptr<http::WebSocketRoute>> web_socket_routes;
  http::AnswerCounts answers;  // outlives the engines of successive starts
  std::unique_ptr<http::Engine> engine;
  // Checked by the set*Route methods and by start() and stop().
  std::atomic<bool> running{false};
  std::atomic<int> bound_port{0};
};

HttpServer::HttpServer(const HttpServerConfig& config) : impl_(std::make_unique<Impl>(config)) {
  // Process-wide: without this, writing to a socket the peer has closed raises SIGPIPE and ends
  // the process; ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setRoute(const std::string& path, JsonHandler handler) {
  if (isRunning()) {
    LOG_ERROR("Route {} ignored: routes must be set before the HTTP server starts", path);
    return;
  }
  // The plain handler is wrapped so all JSON routes share one type, with no shared part (null
  // pointer, offset 0).
  impl_->json_routes[path] = [handler = std::move(handler)](const std::string& text) {
    return SharedJsonAnswer{handler(text), nullptr, 0};
  };
}

void HttpServer::setSharedRoute(const std::string& path, SharedJsonHandler handler) {
  if (isRunning()) {
    LOG_ERROR("Route {} ignored: routes must be set before the HTTP server starts", path);
    return;
  }
  impl_->json_routes[path] = std::move(handler);
}

void HttpServer::setRawRoute(const std::string& path, RawHandler handler) {
  if (isRunning()) {
    LOG_ERROR("Route {} ignored: routes must be set before the HTTP server starts", path);
    return;
  }
  impl_->raw_routes[path] = std::move(handler);
}

void HttpServer::setWebSocketRoute(const std::string& path, WebSocketHandlers handlers) {
  if (isRunning()) {
    LOG_ERROR("Route {} ignored: routes must be set before the HTTP server starts", path);
    return;
  }
  impl_->web_socket_routes[path] = std::make_unique<http::WebSocketRoute>(std::move(handlers));
}

bool HttpServer::start() {
  // A second start() while running returns true and leaves the engine as it is.
  if (impl_->running.load()) return true;
  LOG_INFO("HTTP server starting on {}:{}", impl_->config.host, impl_->config.port);
  http::resourceLocations();  // found and logged once, before the first request
  http::EngineLimits limits;
  limits.max_body_bytes = kMaxBodyBytes;
  // A config value below 1 is raised to 1; for example 64 becomes 64 << 20 = 67108864 bytes.
  limits.max_buffered_bytes = static_cast<std::size_t>(std::max(1, impl_->config.max_buffered_mb)) << 20;
  auto engine = std::make_unique<http::Engine>(*impl_, limits, &impl_->answers);
  std::string error;
  // On failure the new engine is destroyed on return and running stays false, so start() can be
  // tried again.
  if (!engine->start(impl_->config.host, impl_->config.port, error)) {
    LOG_ERROR("Failed to start HTTP server on {}:{}: {}", impl_->config.host, impl_->config.port, error);
    return false;
  }
  // Only a warning: the server keeps listening on the non-loopback address without credentials.
  if (!http::isLoopbackHost(impl_->config.host) && !impl_->auth.required()) {
    LOG_WARNING("Listening on {} without http_server.basic_auth: anyone who reaches this address can drive the "
                "camera and delete recordings. Set basic_auth, or listen on 127.0.0.1",
                impl_->config.host);
  }
  // The port is taken from the engine, not from the config.
  impl_->bound_port.store(engine->port());
  impl_->engine = std::move(engine);
  // Set last, once the engine is in place, so isRunning() never reports true before an engine
  // exists.
  impl_->running.store(true);
  return true;
}

void HttpServer::stop() {
  // exchange makes stop() return at once on a second call, including the destructor's call after
  // an explicit stop().
  if (!impl_->running.exchange(false)) return;
  impl_->engine->stop();  // every connection closed, every handler done, every thread joined
  // The engine is destroyed only after its stop() returns, when no handler still uses the route
  // closures.
  impl_->engine.reset();
  impl_->bound_port.store(0);
  std::cout << "HTTP server stopped" << std::endl;
}

bool HttpServer::isRunning() const { return impl_->running.load(); }

std::vector<std::string> HttpServer::routePaths() const {
  // Fixed paths first, then each map's keys in sorted order; "/web/" stands for the whole prefix.
  std::vector<std::string> paths = {"/", "/logo.png", std::string(kWebPrefix), "/health", std::string(kApiDocumentPath)};
  for (const auto& entry : impl_->json_routes) paths.push_back(entry.first);
  for (const auto& entry : impl_->raw_routes) paths.push_back(entry.first);
  for (const auto& entry : impl_->web_socket_routes) paths.push_back(entry.first);
  return paths;
}

int HttpServer::port() const { return impl_->bound_port.load(); }

std::vector<std::pair<int, std::uint64_t>> HttpServer::answerCounts() const {
  std::vector<std::pair<int, std::uint64_t>> counts;
  // Each snapshot entry becomes a (status, count) pair.
  for (const auto& entry : impl_->answers.snapshot()) counts.emplace_back(entry.status, entry.answers);
  return counts;
}

}  // namespace vistar::server
