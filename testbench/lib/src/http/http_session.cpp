#include "http/http_session.hpp"

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http/web_socket_session.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::server::http::detail {
namespace {

namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Executor = net::any_io_executor;

constexpr std::size_t kReadChunk = 64u << 10;
constexpr auto kDrainTime = std::chrono::seconds(5);  // reading what a refused client still sends
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Answer jsonAnswer(int status, std::string body) { return {status, "application/json", std::move(body), false}; }
Answer tooLarge() { return jsonAnswer(413, "{\"error\":\"Request body too large\"}"); }

// The status line and headers of an answer, written by hand: they are all we send.
std::string answerHead(const Answer& answer, unsigned version, bool keep_alive) {
  std::string head;
  head.reserve(160);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(answer.status);
  head += ' ';
  const auto reason = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(answer.status)));
  head.append(reason.data(), reason.size());
  head += "\r\n";
  if (!answer.content_type.empty()) {
    head += "Content-Type: ";
    head += answer.content_type;
    head += "\r\n";
  }
  // A 304 has no content; a length there would have to be that of the full answer.
  if (answer.status != 304) {
    head += "Content-Length: ";
    head += std::to_string(contentLength(answer));
    head += "\r\n";
  }
  if (answer.ask_credentials) head += "WWW-Authenticate: Basic realm=\"Vistar\"\r\n";
  for (const auto& [name, value] : answer.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  if (!keep_alive && version != 10) head += "Connection: close\r\n";
  if (keep_alive && version == 10) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

std::string remoteAddressOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Core& core, tcp::socket&& socket)
      : core_(core), socket_(std::move(socket)), executor_(socket_.get_executor()) {}

  ~HttpSession() override { core_.registry.remove(id_); }

  void start(std::uint64_t id) {
    id_ = id;
    idle_since_.store(monotonicNs());
    net::dispatch(executor_, beast::bind_front_handler(&HttpSession::begin, shared_from_this()));
  }

  void close() override {
    net::post(executor_, beast::bind_front_handler(&HttpSession::closeSocket, shared_from_this()));
  }

 private:
  void begin() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);  // a direct write takes what fits and never waits
    readHeader();
  }

  void closeSocket() {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (upgraded_ || socket_closed_) return;
    socket_closed_ = true;
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Between requests: wait up to the idle time for the next one to begin.
  void awaitRequest() {
    if (buffer_.size() > 0) return readHeader();
    idle_since_.store(monotonicNs());
    setDeadline(core_.limits.idle_timeout);
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            beast::bind_front_handler(&HttpSession::onFirstBytes, shared_from_this()));
  }

  void onFirstBytes(error_code ec, std::size_t bytes) {
    if (ec) return;  // closed by the client, idle too long, or closed to make room
    buffer_.commit(bytes);
    readHeader();
  }

  void readHeader() {
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(core_.limits.max_header_bytes));
    // The body's size is judged once the header is in. (Boost 1.74 compares a length with
    // an empty limit as greater, so "no limit" is the largest number.)
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    setDeadline(core_.limits.header_timeout);
    bhttp::async_read_header(socket_, buffer_, *header_,
                             beast::bind_front_handler(&HttpSession::onHeader, shared_from_this()));
  }

  void onHeader(error_code ec, std::size_t) {
    if (ec == bhttp::error::end_of_stream || ec == net::error::operation_aborted || ec == net::error::bad_descriptor ||
        ec == net::error::eof || ec == net::error::connection_reset) {
      return;
    }
    idle_since_.store(0);
    if (ec) {  // not HTTP, a header too large, a bad Content-Length
      version_ = 11;
      head_only_ = false;
      return writeAnswer({400, "", "", false}, false, false);
    }
    const auto& request = header_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    head_only_ = request.method() == bhttp::verb::head;
    const bool has_body = !header_->is_done();
    if (has_body) {
      const auto length = header_->content_length();
      if (length && *length > core_.limits.max_body_bytes) return writeAnswer(tooLarge(), false, true);
    }

    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    head.host = std::string(request[bhttp::field::host]);
    if (const auto it = request.find(bhttp::field::origin); it != request.end()) head.origin = std::string(it->value());
    if (const auto it = request.find(bhttp::field::authorization); it != request.end())
      head.authorization = std::string(it->value());
    if (const auto it = request.find(bhttp::field::if_none_match); it != request.end())
      head.if_none_match = std::string(it->value());
    if (const auto it = request.find(bhttp::field::if_modified_since); it != request.end())
      head.if_modified_since = std::string(it->value());
    head.upgrade = websocket::is_upgrade(request);

    Plan plan;
    try {
      plan = core_.rules.plan(head);
    } catch (const std::exception& e) {
      LOG_ERROR("HTTP request could not be routed: {}", e.what());
      plan.answer = jsonAnswer(500, "{\"error\":\"Unknown error\"}");
    }
    switch (plan.kind) {
      case Plan::Kind::kAnswer:
        // A body nobody reads is not waited for: the connection closes after the answer.
        return writeAnswer(std::move(plan.answer), keep_alive_ && !has_body, has_body);
      case Plan::Kind::kUpgrade:
        return upgrade(*plan.web_socket);
      case Plan::Kind::kRun:
        run_ = std::move(plan.run);
        if (!has_body) return runHandler(std::string());
        return readBody(beast::iequals(request[bhttp::field::expect], "100-continue"));
    }
  }

  void readBody(bool send_continue) {
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->body_limit(static_cast<std::uint64_t>(core_.limits.max_body_bytes));
    setDeadline(core_.limits.transfer_timeout);
    if (!send_continue) return readBodyNow();
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (!ec) self->readBodyNow();
                     });
  }

  void readBodyNow() {
    setDeadline(core_.limits.transfer_timeout);
    bhttp::async_read(socket_, buffer_, *body_, beast::bind_front_handler(&HttpSession::onBody, shared_from_this()));
  }

  void onBody(error_code ec, std::size_t) {
    if (ec == net::error::operation_aborted) return;
    if (ec == bhttp::error::body_limit) {  // chunks beyond the limit
      body_.reset();
      return writeAnswer(tooLarge(), false, true);
    }
    if (ec) {  // cut short, timed out or malformed: never handed to a handler
      body_.reset();
      return writeAnswer(jsonAnswer(400, "{\"error\":\"Incomplete request body\"}"), false, false);
    }
    std::string body = std::move(body_->get().body());
    body_.reset();
    runHandler(std::move(body));
  }

  void runHandler(std::string body) {
    clearDeadline();  // a handler may take its time; the connection waits for it
    core_.workers.post([self = shared_from_this(), body = std::move(body)]() mutable {
      Answer answer;
      try {
        answer = self->run_(body);
      } catch (...) {
        answer = jsonAnswer(500, "{\"error\":\"Unknown error\"}");
      }
      if (self->core_.isLarge(body.size())) {
        std::string().swap(body);
        giveBackMemory();
      }
      // Answered from here: the I/O threads need not be woken for it.
      self->writeAnswer(std::move(answer), self->keep_alive_, false);
    });
  }

  void upgrade(WebSocketRoute& route) {
    const std::size_t bound = route.handlers.max_connections;
    std::size_t open = route.open.load();
    do {
      if (bound != 0 && open >= bound) {
        return writeAnswer(jsonAnswer(503, "{\"error\":\"Too many viewers\"}"), keep_alive_, false);
      }
    } while (!route.open.compare_exchange_weak(open, open + 1));
    upgraded_ = true;
    clearDeadline();
    std::string remote = remoteAddressOf(socket_);
    startWebSocketSession(core_, std::move(socket_), route, std::move(remote), header_->release());
    header_.reset();
  }

  // Sends the answer: from the calling thread as much as the socket takes at once (one
  // system call, header and body together), the rest by an asynchronous write. Then
  // waits for the next request, closes, or (after a refusal whose body was not read)
  // drops what the client still sends before closing, so that the client sees the
  // answer instead of a reset. Runs on the connection's strand or on the worker that
  // ran the handler, never both at once: while a handler runs, the connection has no
  // operation under way, and a close from elsewhere waits for the socket lock.
  void writeAnswer(Answer answer, bool keep_alive, bool drain) {
    header_.reset();
    close_after_ = !keep_alive;
    drain_after_ = drain;
    wire_head_ = answerHead(answer, version_, keep_alive);
    wire_body_ = head_only_ ? std::string() : std::move(answer.body);
    net::const_buffer shared_part;
    if (!head_only_ && answer.shared_body && answer.shared_from < answer.shared_body->size()) {
      wire_shared_ = std::move(answer.shared_body);
      shared_part = net::buffer(*wire_shared_) + answer.shared_from;
    }
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (socket_closed_) return;
    core_.countAnswer(answer.status);
    out_.emplace(
        std::array<net::const_buffer, 3>{net::buffer(wire_head_), net::buffer(wire_body_), shared_part});
    error_code ec;
    const std::size_t sent = socket_.write_some(*out_, ec);
    if (ec && ec != net::error::would_block && ec != net::error::try_again) return;  // the peer is gone
    out_->consume(ec ? 0 : sent);
    if (net::buffer_size(*out_) == 0) return answered();
    setDeadline(core_.limits.transfer_timeout);
    net::async_write(socket_, *out_, beast::bind_front_handler(&HttpSession::onWritten, shared_from_this()));
  }

  void onWritten(error_code ec, std::size_t) {
    if (ec) return;
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (!socket_closed_) answered();
  }

  // The answer is out (socket lock held).
  void answered() {
    out_.reset();
    wire_head_.clear();
    wire_shared_.reset();
    if (core_.isLarge(wire_body_.size())) {
      std::string().swap(wire_body_);
      core_.giveBackMemoryLater();
    } else {
      wire_body_.clear();
    }
    if (drain_after_) return drainThenClose();
    if (close_after_) {
      error_code ec;
      socket_.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    awaitRequest();
  }

  void drainThenClose() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    setDeadline(kDrainTime);
    drainSome();
  }

  void drainSome() {
    socket_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](error_code ec, std::size_t) {
      if (!ec) self->drainSome();  // the bytes are never committed: dropped
    });
  }

  Core& core_;
  tcp::socket socket_;
  const Executor executor_;
  std::uint64_t id_ = 0;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  std::mutex socket_mutex_;     // held by a direct write from a worker, and by a close
  bool socket_closed_ = false;  // guarded by socket_mutex_
  std::string wire_head_;
  std::string wire_body_;
  std::shared_ptr<const std::string> wire_shared_;  // the answer's shared part, held until it is out
  std::optional<beast::buffers_suffix<std::array<net::const_buffer, 3>>> out_;
  std::function<Answer(const std::string&)> run_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool close_after_ = false;
  bool drain_after_ = false;
  bool upgraded_ = false;
};

}  // namespace

void startHttpSession(Core& core, tcp::socket&& socket) {
  auto session = std::make_shared<HttpSession>(core, std::move(socket));
  session->start(core.registry.add(session));
}

}  // namespace vistar::server::http::detail
