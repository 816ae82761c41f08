#include "http/engine.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "http/answer_counts.hpp"
#include "http/worker_pool.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"

namespace vistar::server::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;
using Executor = net::any_io_executor;

constexpr std::size_t kReadChunk = 64u << 10;
constexpr auto kDrainTime = std::chrono::seconds(5);  // reading what a refused client still sends
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Gives the pages of a large request or answer, once freed, back to the system:
// otherwise the allocator keeps them for the thread's arena.
void giveBackMemory() { malloc_trim(0); }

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
    head += std::to_string(answer.body.size());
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

// An open connection, as the engine keeps track of it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the socket, from any thread; the connection then ends on its own.
  virtual void close() = 0;
  // Makes the connection's handle refuse further sends (before the engine goes away).
  virtual void detach() {}
  // When the connection began to wait for a request; 0 while it is busy or must not be
  // closed to make room for a new one.
  std::int64_t idleSince() const { return idle_since_.load(); }
  // True when the operation under way has been given longer than it was allowed.
  bool pastDeadline(std::int64_t now) const {
    const std::int64_t deadline = deadline_.load();
    return deadline != 0 && now > deadline;
  }

 protected:
  // The engine's sweep closes the connection once this passes; 0: no deadline. A plain
  // number instead of a timer per operation keeps system calls off the request path.
  template <typename Duration>
  void setDeadline(Duration allowed) {
    deadline_.store(monotonicNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(allowed).count());
  }
  void clearDeadline() { deadline_.store(0); }

  std::atomic<std::int64_t> idle_since_{0};
  std::atomic<std::int64_t> deadline_{0};
};

// Every open connection, so that stop() can close them and a new connection beyond the
// bound can take the place of the oldest idle one. Connections are never destroyed
// under the lock (a destructor removes its own entry).
class Registry {
 public:
  std::uint64_t add(const std::shared_ptr<Connection>& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t id = ++last_id_;
    connections_.emplace(id, connection);
    return id;
  }

  void remove(std::uint64_t id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.erase(id);
    }
    changed_.notify_all();
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }

  std::vector<std::shared_ptr<Connection>> all() {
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

  std::shared_ptr<Connection> oldestIdle() {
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

  bool waitUntilEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return connections_.empty(); });
  }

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
  Core(RequestRules& r, const EngineLimits& l, AnswerCounts* a)
      : rules(r),
        limits(l),
        answers(a),
        workers(l.worker_threads),
        ioc(static_cast<int>(l.io_threads)),
        acceptor(net::make_strand(ioc)),
        sweeper(net::make_strand(ioc)) {}

  RequestRules& rules;
  const EngineLimits limits;
  AnswerCounts* const answers;  // null: answers are not counted
  Registry registry;
  WorkerPool workers;
  net::io_context ioc;
  tcp::acceptor acceptor;
  net::steady_timer sweeper;  // closes connections past their deadline
  std::vector<std::thread> io_threads;
  std::atomic<bool> stopping{false};
  int port = 0;

  bool isLarge(std::size_t bytes) const { return bytes >= limits.large_buffer_bytes; }
  void countAnswer(int status) {
    if (answers != nullptr) answers->count(status);
  }
  void giveBackMemoryLater() { workers.post(giveBackMemory); }
};

std::string remoteAddressOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint endpoint = socket.remote_endpoint(ec);
  return ec ? std::string() : endpoint.address().to_string();
}

// ---------------------------------------------------------------------------------
// WebSocket connections

class WebSocketSession;

// The handle a route's callbacks and the publisher hold. It outlives the connection:
// once the connection has ended (or the engine is stopping), sends return false.
class WebSocketHandle : public WebSocketConnection {
 public:
  WebSocketHandle(std::weak_ptr<WebSocketSession> session, std::string remote)
      : session_(std::move(session)), remote_(std::move(remote)) {}

  bool sendText(const std::string& text) override { return send(std::make_shared<const std::string>(text), false); }
  bool sendLatest(std::shared_ptr<const std::string> message) override { return send(std::move(message), true); }
  bool isOpen() const override { return open_.load(); }
  std::string remoteAddress() const override { return remote_; }

  // No send reaches the connection afterwards; waits for a send in progress.
  void markClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.store(false);
    session_.reset();
  }

 private:
  bool send(std::shared_ptr<const std::string> message, bool latest);

  std::mutex mutex_;  // held while a send queues, so that the engine outlives it
  std::weak_ptr<WebSocketSession> session_;
  std::atomic<bool> open_{true};
  const std::string remote_;
};

class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Core& core, tcp::socket&& stream, WebSocketRoute& route, std::string remote)
      : core_(core), ws_(std::move(stream)), executor_(ws_.get_executor()), route_(route), remote_(std::move(remote)) {}

  ~WebSocketSession() override {
    finish();
    core_.registry.remove(id_);
  }

  // The route's place for this connection is already taken (route.open counts it).
  void start(bhttp::request<bhttp::empty_body> request, std::uint64_t id) {
    id_ = id;
    request_ = std::move(request);
    handle_ = std::make_shared<WebSocketHandle>(weak_from_this(), remote_);
    net::dispatch(executor_, beast::bind_front_handler(&WebSocketSession::accept, shared_from_this()));
  }

  void close() override {
    net::post(executor_, beast::bind_front_handler(&WebSocketSession::closeSocket, shared_from_this()));
  }

  void detach() override {
    if (handle_) handle_->markClosed();
  }

  // Called by the handle, from any thread, while the engine runs.
  bool enqueue(std::shared_ptr<const std::string> message, bool latest) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (closed_) return false;
    if (latest) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->latest) {
          queued_bytes_ -= it->message->size();
          queue_.erase(it);
          break;  // there is at most one
        }
      }
    } else if (queued_bytes_ + message->size() > core_.limits.max_web_socket_queue_bytes) {
      LOG_WARNING("WebSocket client {} reads too slowly; closing it", remote_);
      closed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
      close();
      return false;
    }
    queued_bytes_ += message->size();
    queue_.push_back({std::move(message), latest});
    if (!writing_) {
      writing_ = true;
      net::post(executor_, beast::bind_front_handler(&WebSocketSession::writeNext, shared_from_this()));
    }
    return true;
  }

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> message;
    bool latest;
  };

  void accept() {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = core_.limits.header_timeout;
    timeouts.idle_timeout = core_.limits.web_socket_idle_timeout;
    timeouts.keep_alive_pings = true;  // a ping at half the idle time; no answer at all closes
    ws_.set_option(timeouts);
    ws_.read_message_max(core_.limits.max_web_socket_message_bytes);
    ws_.auto_fragment(false);
    ws_.async_accept(request_, beast::bind_front_handler(&WebSocketSession::onAccepted, shared_from_this()));
  }

  void onAccepted(error_code ec) {
    request_ = {};
    if (ec) return;
    core_.countAnswer(101);
    opened_ = true;
    if (route_.handlers.onOpen) {
      try {
        route_.handlers.onOpen(handle_);
      } catch (const std::exception& e) {
        LOG_ERROR("WebSocket open handler failed: {}", e.what());
      }
    }
    readNext();
  }

  void readNext() {
    ws_.async_read(read_buffer_, beast::bind_front_handler(&WebSocketSession::onRead, shared_from_this()));
  }

  void onRead(error_code ec, std::size_t) {
    if (ec) {
      closeSocket();
      finish();
      return;
    }
    if (ws_.got_text() && route_.handlers.onMessage) {
      try {
        route_.handlers.onMessage(handle_, beast::buffers_to_string(read_buffer_.data()));
      } catch (const std::exception& e) {
        LOG_ERROR("WebSocket message handler failed: {}", e.what());
      }
    }
    read_buffer_.consume(read_buffer_.size());
    readNext();
  }

  void writeNext() {
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      if (closed_ || queue_.empty()) {
        writing_ = false;
        return;
      }
      current_ = std::move(queue_.front().message);
      queue_.pop_front();
      queued_bytes_ -= current_->size();
    }
    ws_.text(true);
    ws_.async_write(net::buffer(*current_), beast::bind_front_handler(&WebSocketSession::onWritten, shared_from_this()));
  }

  void onWritten(error_code ec, std::size_t) {
    const bool large = core_.isLarge(current_->size());
    current_.reset();
    if (large) core_.giveBackMemoryLater();
    if (ec) {
      {
        std::lock_guard<std::mutex> lock(out_mutex_);
        closed_ = true;
        writing_ = false;
        queue_.clear();
      }
      closeSocket();  // the reading side then ends the connection
      return;
    }
    writeNext();
  }

  void closeSocket() {
    error_code ec;
    auto& socket = ws_.next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  // Runs once: no send is accepted any more, and the route learns the connection is gone.
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (handle_) handle_->markClosed();
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      closed_ = true;
      queue_.clear();
    }
    if (opened_ && route_.handlers.onClose) {
      try {
        route_.handlers.onClose(handle_);
      } catch (const std::exception& e) {
        LOG_ERROR("WebSocket close handler failed: {}", e.what());
      }
    }
    route_.open.fetch_sub(1);
  }

  Core& core_;
  websocket::stream<tcp::socket> ws_;
  const Executor executor_;
  WebSocketRoute& route_;
  const std::string remote_;
  std::uint64_t id_ = 0;
  bhttp::request<bhttp::empty_body> request_;
  std::shared_ptr<WebSocketHandle> handle_;
  beast::flat_buffer read_buffer_;
  bool opened_ = false;
  bool finished_ = false;

  std::mutex out_mutex_;  // guards the members below
  std::deque<Outgoing> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;  // a write is under way or posted
  bool closed_ = false;
  std::shared_ptr<const std::string> current_;  // the message being written (I/O thread)
};

bool WebSocketHandle::send(std::shared_ptr<const std::string> message, bool latest) {
  if (!message) return false;
  std::shared_ptr<WebSocketSession> session;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_.load()) return false;
  session = session_.lock();
  return session && session->enqueue(std::move(message), latest);
}

// ---------------------------------------------------------------------------------
// HTTP connections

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
    auto session = std::make_shared<WebSocketSession>(core_, std::move(socket_), route, std::move(remote));
    session->start(header_->release(), core_.registry.add(session));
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
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (socket_closed_) return;
    core_.countAnswer(answer.status);
    out_.emplace(std::array<net::const_buffer, 2>{net::buffer(wire_head_), net::buffer(wire_body_)});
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
  std::optional<beast::buffers_suffix<std::array<net::const_buffer, 2>>> out_;
  std::function<Answer(const std::string&)> run_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool close_after_ = false;
  bool drain_after_ = false;
  bool upgraded_ = false;
};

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
  auto session = std::make_shared<HttpSession>(core, std::move(socket));
  session->start(core.registry.add(session));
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
    const std::int64_t now = monotonicNs();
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
