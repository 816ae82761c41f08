#include "vistar/server/http_server.hpp"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include <civetweb.h>

#include "http/basic_auth.hpp"
#include "http/civet_web_socket.hpp"
#include "http/listener_waker.hpp"
#include "http/query_text.hpp"
#include "nubra/fnd/log.hpp"
#include "resource_paths.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {

using http::BasicAuth;
using http::CivetWebSocket;

struct HttpServer::Impl {
  explicit Impl(const HttpServerConfig& cfg) : config(cfg), auth(cfg.basic_auth) {}

  HttpServerConfig config;
  BasicAuth auth;
  // Filled before start() and only read while running.
  std::map<std::string, JsonHandler> json_routes;
  std::map<std::string, RawHandler> raw_routes;
  std::map<std::string, WebSocketHandlers> ws_routes;
  mg_context* context = nullptr;
  std::atomic<bool> running{false};
  std::atomic<int> bound_port{0};
};

namespace {

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  bool close_connection = false;
  bool ask_credentials = false;
};

Response json(int status, std::string body) { return {status, "application/json", std::move(body)}; }
Response notFound() { return {404, "", ""}; }

void send(mg_connection* conn, const Response& r, bool head_only) {
  mg_response_header_start(conn, r.status);
  if (!r.content_type.empty()) mg_response_header_add(conn, "Content-Type", r.content_type.c_str(), -1);
  const std::string length = std::to_string(r.body.size());
  mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
  if (r.ask_credentials) mg_response_header_add(conn, "WWW-Authenticate", "Basic realm=\"Vistar\"", -1);
  if (r.close_connection) mg_response_header_add(conn, "Connection", "close", -1);
  mg_response_header_send(conn);
  if (!head_only && !r.body.empty()) mg_write(conn, r.body.data(), r.body.size());
}

// Reads the whole body; false when it is larger than the limit.
bool readBody(mg_connection* conn, std::string& body) {
  char buffer[16384];
  for (;;) {
    const int n = mg_read(conn, buffer, sizeof buffer);
    if (n <= 0) return true;
    if (body.size() + static_cast<std::size_t>(n) > HttpServer::kMaxBodyBytes) return false;
    body.append(buffer, static_cast<std::size_t>(n));
  }
}

bool readFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

Response serveFile(const char* path, const char* content_type) {
  Response r{200, content_type, {}};
  if (!readFile(path, r.body)) return notFound();
  return r;
}

Response runJsonHandler(const JsonHandler& handler, const std::string& text) {
  try {
    return json(200, handler(text));
  } catch (const std::exception& e) {
    return json(500, "{\"error\":" + jsonString(e.what()) + "}");
  } catch (...) {
    return json(500, "{\"error\":\"Unknown error\"}");
  }
}

Response runRawHandler(const RawHandler& handler, const std::string& text) {
  try {
    auto [type, body] = handler(text);
    return {200, std::move(type), std::move(body)};
  } catch (const std::exception& e) {
    return {500, "text/plain", std::string("Error: ") + e.what()};
  } catch (...) {
    return {500, "text/plain", "Unknown error"};
  }
}

Response route(HttpServer::Impl& impl, mg_connection* conn, const mg_request_info* info) {
  const std::string method = info->request_method ? info->request_method : "";
  const std::string path = info->local_uri_raw ? info->local_uri_raw : "";
  const bool is_get = method == "GET" || method == "HEAD";
  const bool is_post = method == "POST";

  if (is_get) {
    if (path == "/") return serveFile(VISTAR_INDEX_PAGE_PATH, "text/html");
    if (path == "/logo.png") return serveFile(VISTAR_LOGO_PATH, "image/jpeg");
    if (path == "/health") return json(200, "{\"status\":\"ok\"}");
  }

  if (auto it = impl.json_routes.find(path); it != impl.json_routes.end()) {
    if (is_get) return runJsonHandler(it->second, http::getHandlerText(path, info->query_string));
    if (is_post) {
      std::string body;
      if (!readBody(conn, body)) {
        Response r = json(413, "{\"error\":\"Request body too large\"}");
        r.close_connection = true;
        return r;
      }
      return runJsonHandler(it->second, body);
    }
    return notFound();
  }
  if (auto it = impl.raw_routes.find(path); it != impl.raw_routes.end() && is_get) {
    return runRawHandler(it->second, http::getHandlerText(path, info->query_string));
  }
  return notFound();
}

int handleRequest(mg_connection* conn, void* data) {
  auto& impl = *static_cast<HttpServer::Impl*>(data);
  const mg_request_info* info = mg_get_request_info(conn);
  const bool head_only = info->request_method && std::strcmp(info->request_method, "HEAD") == 0;
  Response r;
  if (!impl.auth.accepts(mg_get_header(conn, "Authorization"))) {
    r = {401, "application/json", "{\"error\":\"Unauthorized\"}"};
    r.ask_credentials = true;
  } else {
    r = route(impl, conn, info);
  }
  send(conn, r, head_only);
  return r.status;
}

// Per-connection data of a WebSocket: the route's handlers and the client object.
struct WebSocketSession {
  const WebSocketHandlers* handlers;
  std::shared_ptr<CivetWebSocket> socket;
};

const WebSocketHandlers* webSocketRoute(HttpServer::Impl& impl, const mg_connection* conn) {
  const mg_request_info* info = mg_get_request_info(conn);
  const char* path = info && info->local_uri_raw ? info->local_uri_raw : "";
  auto it = impl.ws_routes.find(path);
  return it == impl.ws_routes.end() ? nullptr : &it->second;
}

int onWebSocketConnect(const mg_connection* conn, void* data) {
  auto& impl = *static_cast<HttpServer::Impl*>(data);
  if (!impl.auth.accepts(mg_get_header(conn, "Authorization"))) return 1;  // refuse the upgrade
  return webSocketRoute(impl, conn) ? 0 : 1;
}

void onWebSocketReady(mg_connection* conn, void* data) {
  auto& impl = *static_cast<HttpServer::Impl*>(data);
  const WebSocketHandlers* handlers = webSocketRoute(impl, conn);
  if (!handlers) return;
  const mg_request_info* info = mg_get_request_info(conn);
  auto* session = new WebSocketSession{handlers, std::make_shared<CivetWebSocket>(conn, info->remote_addr)};
  mg_set_user_connection_data(conn, session);
  if (handlers->onOpen) {
    try {
      handlers->onOpen(session->socket);
    } catch (const std::exception& e) {
      LOG_ERROR("WebSocket open handler failed: {}", e.what());
    }
  }
}

int onWebSocketData(mg_connection* conn, int bits, char* payload, size_t length, void*) {
  auto* session = static_cast<WebSocketSession*>(mg_get_user_connection_data(conn));
  const int opcode = bits & 0x0f;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (!session || opcode != MG_WEBSOCKET_OPCODE_TEXT || !session->handlers->onMessage) return 1;
  try {
    session->handlers->onMessage(session->socket, std::string(payload, length));
  } catch (const std::exception& e) {
    LOG_ERROR("WebSocket message handler failed: {}", e.what());
  }
  return 1;
}

void onWebSocketClose(const mg_connection* conn, void*) {
  auto* session = static_cast<WebSocketSession*>(mg_get_user_connection_data(conn));
  if (!session) return;
  session->socket->markClosed();
  if (session->handlers->onClose) {
    try {
      session->handlers->onClose(session->socket);
    } catch (const std::exception& e) {
      LOG_ERROR("WebSocket close handler failed: {}", e.what());
    }
  }
  mg_set_user_connection_data(conn, nullptr);
  delete session;
}

int logCivetwebMessage(const mg_connection*, const char* message) {
  LOG_WARNING("civetweb: {}", message ? message : "");
  return 1;
}

std::string listeningAddress(const HttpServerConfig& config) {
  const bool ipv6 = config.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + config.host + "]" : config.host;
  return host + ":" + std::to_string(config.port);
}

void initialiseCivetwebOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(0); });
}

}  // namespace

HttpServer::HttpServer(const HttpServerConfig& config) : impl_(std::make_unique<Impl>(config)) {
  std::signal(SIGPIPE, SIG_IGN);
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::setRoute(const std::string& path, JsonHandler handler) {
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
  impl_->ws_routes[path] = std::move(handlers);
}

bool HttpServer::start() {
  if (impl_->running.load()) return true;
  initialiseCivetwebOnce();
  LOG_INFO("HTTP server starting on {}:{}", impl_->config.host, impl_->config.port);

  const std::string ports = listeningAddress(impl_->config);
  const char* options[] = {"listening_ports", ports.c_str(),
                           "num_threads", "64",
                           "enable_keep_alive", "yes",
                           "enable_websocket_ping_pong", "yes",
                           "websocket_timeout_ms", "30000",
                           "request_timeout_ms", "30000",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.log_message = logCivetwebMessage;
  mg_context* context = mg_start(&callbacks, impl_.get(), options);
  if (context == nullptr) {
    LOG_ERROR("Failed to start HTTP server");
    return false;
  }
  mg_set_request_handler(context, "/", handleRequest, impl_.get());
  for (const auto& entry : impl_->ws_routes) {
    mg_set_websocket_handler(context, (entry.first + "$").c_str(), onWebSocketConnect, onWebSocketReady,
                             onWebSocketData, onWebSocketClose, impl_.get());
  }
  mg_server_port bound[4] = {};
  const int count = mg_get_server_ports(context, 4, bound);
  impl_->bound_port.store(count > 0 ? bound[0].port : impl_->config.port);
  impl_->context = context;
  impl_->running.store(true);
  return true;
}

void HttpServer::stop() {
  if (!impl_->running.exchange(false)) return;
  {
    http::ListenerWaker waker(impl_->config.host, impl_->bound_port.load());
    mg_stop(impl_->context);  // closes every connection and joins civetweb's threads
  }
  impl_->context = nullptr;
  impl_->bound_port.store(0);
  std::cout << "HTTP server stopped" << std::endl;
}

bool HttpServer::isRunning() const { return impl_->running.load(); }

int HttpServer::port() const { return impl_->bound_port.load(); }

}  // namespace vistar::server
