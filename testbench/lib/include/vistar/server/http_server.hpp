#pragma once
// The HTTP front end: turns text-in, text-out handlers into HTTP routes, serves the
// index page, the files of its folder under /web/, the logo, a health check and the
// API document (/openapi.json), and carries WebSocket routes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vistar/server/server_config.hpp"
#include "vistar/server/web_socket.hpp"

namespace vistar::server {

// Receives the GET text (path, then "?" and the sorted decoded query) or the POST body;
// returns the JSON answer.
using JsonHandler = std::function<std::string(const std::string&)>;

// A JSON answer sent as `head` followed by the bytes of `*shared` from `shared_from` on:
// a large text that many answers share goes out without a copy per request.
struct SharedJsonAnswer {
  std::string head;
  std::shared_ptr<const std::string> shared;  // none: the answer is `head` alone
  std::size_t shared_from = 0;
};
using SharedJsonHandler = std::function<SharedJsonAnswer(const std::string&)>;
// Receives the GET text; returns the content type and the body.
using RawHandler = std::function<std::pair<std::string, std::string>(const std::string&)>;

class HttpServer {
 public:
  explicit HttpServer(const HttpServerConfig& config);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Routes are set before start(); a later call with the same path replaces the handler.
  void setRoute(const std::string& path, JsonHandler handler);
  // A JSON route whose answers share their large part with other answers.
  void setSharedRoute(const std::string& path, SharedJsonHandler handler);
  void setRawRoute(const std::string& path, RawHandler handler);
  void setWebSocketRoute(const std::string& path, WebSocketHandlers handlers);

  // Binds and starts the workers; false (logged) when the address cannot be used.
  bool start();
  // Closes every connection and ends every worker before it returns.
  void stop();
  bool isRunning() const;
  // Every path answered: the built-in ones ("/web/" stands for the page's folder), then
  // the JSON, raw and WebSocket routes.
  std::vector<std::string> routePaths() const;
  // The port actually bound (useful with port 0), or 0 when not running.
  int port() const;
  // Answers sent since this front end was made, per status code (101 for each accepted
  // WebSocket upgrade; 0 for a status outside 100 ... 599), by increasing code.
  std::vector<std::pair<int, std::uint64_t>> answerCounts() const;

  // Largest request body accepted; larger ones get 413.
  static constexpr std::size_t kMaxBodyBytes = 16u << 20;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vistar::server
