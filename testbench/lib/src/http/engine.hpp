#pragma once
// The engine under the HTTP front end: accepts connections, reads requests, writes
// answers and carries WebSocket connections, event-driven on a few I/O threads, so an
// idle connection or a viewer costs a socket and a buffer, not a thread. What to answer
// is decided by the front end's rules; handlers run on a separate pool of workers.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vistar/server/web_socket.hpp"

namespace vistar::server::http {

class AnswerCounts;

struct Answer {
  int status = 200;
  std::string content_type;  // no Content-Type header when empty
  std::string body;
  bool ask_credentials = false;  // adds WWW-Authenticate
  std::vector<std::pair<std::string, std::string>> headers{};  // further header fields, as named
  // Sent after `body`: the bytes of *shared_body from shared_from on, a text other
  // answers share (never copied for this one). None when empty.
  std::shared_ptr<const std::string> shared_body{};
  std::size_t shared_from = 0;
};

// Bytes of the answer's content: its body and its shared part.
inline std::size_t contentLength(const Answer& answer) {
  const std::size_t shared = answer.shared_body && answer.shared_from < answer.shared_body->size()
                                 ? answer.shared_body->size() - answer.shared_from
                                 : 0;
  return answer.body.size() + shared;
}

// The parts of a request the rules judge.
struct RequestHead {
  std::string method;
  std::string target;  // as sent: path, then "?" and the query
  std::string host;    // Host header, empty when absent
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::optional<std::string> if_none_match;      // validators of a cached copy
  std::optional<std::string> if_modified_since;
  std::optional<std::string> sec_fetch_site;  // what a browser says of the request's source
  std::optional<std::string> preflight_method;  // Access-Control-Request-Method
  bool upgrade = false;  // a WebSocket upgrade request
};

// A WebSocket route with its count of open connections.
struct WebSocketRoute {
  explicit WebSocketRoute(WebSocketHandlers h) : handlers(std::move(h)) {}
  WebSocketHandlers handlers;
  std::atomic<std::size_t> open{0};
};

// What to do with a request.
struct Plan {
  enum class Kind {
    kAnswer,   // answer at once (no handler); a request body is not read
    kRun,      // read the body, then run `run` on a worker and answer what it returns
    kUpgrade,  // accept the WebSocket upgrade for `web_socket`
  };
  Kind kind = Kind::kAnswer;
  Answer answer;
  std::function<Answer(const std::string& body)> run;
  WebSocketRoute* web_socket = nullptr;
  // Added to whatever answer the request gets (a handler's included).
  std::vector<std::pair<std::string, std::string>> answer_headers{};
};

// The front end's rules. plan() runs on an I/O thread and must not block.
class RequestRules {
 public:
  virtual ~RequestRules() = default;
  virtual Plan plan(const RequestHead& head) = 0;
};

struct EngineLimits {
  std::size_t io_threads = 2;
  std::size_t worker_threads = 8;
  // Open connections, never more (and never more than the descriptor limit less
  // kReservedDescriptors). At the bound, the connection that received least in its last
  // 5 s is closed to let a new client in.
  std::size_t max_connections = 1000;
  std::size_t max_body_bytes = 16u << 20;   // larger bodies: 413, not read
  std::size_t max_header_bytes = 16u << 10;  // also a chunk header line and the trailer
  std::size_t max_buffered_bytes = 256u << 20;  // bodies being read and unsent answers: 503 beyond
  std::size_t min_body_rate = 1024;  // bytes/s on average a body must keep after the grace time
  std::chrono::milliseconds body_rate_grace{5000};  // else 408 and close
  std::chrono::milliseconds header_timeout{5000};   // from connection or first byte to a whole header
  std::chrono::milliseconds idle_timeout{60000};    // a keep-alive connection with no request
  std::chrono::milliseconds transfer_timeout{60000};  // reading a body, writing an answer
  std::chrono::milliseconds web_socket_idle_timeout{30000};  // pinged at half of it
  std::size_t max_web_socket_message_bytes = 1u << 20;      // from a client
  std::size_t max_web_socket_queue_bytes = 16u << 20;        // ordered sends not yet written
  std::size_t large_buffer_bytes = 4u << 20;  // freeing one gives memory back to the system
};

// Descriptors left to the rest of the process (recording, the camera) below the limit.
constexpr std::size_t kReservedDescriptors = 256;

// The connection bound under an open file limit: `connections`, lowered to leave
// kReservedDescriptors free (at least 1).
std::size_t connectionBoundUnder(std::size_t connections, std::uint64_t open_file_limit);

class Engine {
 public:
  // Every answer sent (and every WebSocket upgrade accepted, as 101) is counted in
  // `answers` when given; it must outlive the engine.
  Engine(RequestRules& rules, EngineLimits limits, AnswerCounts* answers = nullptr);
  ~Engine();  // stop()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Binds host:port (an IPv4 or IPv6 address, or a name) and starts the threads; false
  // with the reason in `error` when the address cannot be used.
  bool start(const std::string& host, int port, std::string& error);
  // Stops accepting, closes every connection, waits for the handlers in flight and
  // joins every thread. WebSocket close callbacks have run when it returns.
  void stop();
  int port() const;
  // The most connections that were open at once since start() (never above the bound).
  std::size_t peakConnections() const;

 private:
  struct State;
  RequestRules& rules_;
  const EngineLimits limits_;
  AnswerCounts* const answers_;
  std::unique_ptr<State> state_;
};

}  // namespace vistar::server::http
