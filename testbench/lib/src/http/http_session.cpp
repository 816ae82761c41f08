#include "http/http_session.hpp"

#include <algorithm>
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
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Answer jsonAnswer(int status, std::string body) { return {status, "application/json", std::move(body), false}; }
Answer badRequest() { return {400, "", "", false}; }
Answer tooLarge() { return jsonAnswer(413, "{\"error\":\"Request body too large\"}"); }
Answer busy() { return jsonAnswer(503, "{\"error\":\"Server busy: too many request bodies and answers in memory\"}"); }
Answer tooSlow() { return jsonAnswer(408, "{\"error\":\"Request body sent too slowly\"}"); }

// The status line and headers of an answer, written by hand: they are all we send.
std::string answerHead(const Answer& answer, unsigned version, bool keep_alive,
                       const std::vector<std::pair<std::string, std::string>>& extra_headers) {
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
  // A 204 has no content; a 304's length would have to be that of the full answer.
  if (answer.status != 204 && answer.status != 304) {
    head += "Content-Length: ";
    head += std::to_string(contentLength(answer));
    head += "\r\n";
  }
  if (answer.ask_credentials) head += "WWW-Authenticate: Basic realm=\"Vistar\"\r\n";
  for (const auto* headers : {&answer.headers, &extra_headers}) {
    for (const auto& [name, value] : *headers) {
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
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

beast::string_view trimmed(beast::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Requests whose framing a proxy in front could read differently: exactly one Host,
// and no Transfer-Encoding but a single "chunked" (without a Content-Length beside it).
// Anything else would let a body pass for the next request.
template <typename Fields>
bool framingIsSound(const Fields& request) {
  if (request.count(bhttp::field::host) != 1) return false;
  const std::size_t encodings = request.count(bhttp::field::transfer_encoding);
  if (encodings == 0) return true;
  return encodings == 1 && beast::iequals(trimmed(request[bhttp::field::transfer_encoding]), "chunked") &&
         request.count(bhttp::field::content_length) == 0;
}

std::optional<std::string> fieldOf(const bhttp::request_header<>& request, beast::string_view name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return std::string(it->value());
}

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Core& core, tcp::socket&& socket, ConnectionSlot slot)
      : core_(core),
        slot_(std::move(slot)),
        socket_(std::move(socket)),
        executor_(socket_.get_executor()),
        // The unparsed bytes held at once: a header, a chunk header or a trailer must
        // fit, however the bytes arrive.
        buffer_(std::max<std::size_t>(core.limits.max_header_bytes, 1024)) {}

  ~HttpSession() override {
    if (core_.isLarge(wire_body_.capacity())) core_.giveBackMemoryLater();
    core_.registry.remove(id_);
  }

  void start(std::uint64_t id) {
    id_ = id;
    net::dispatch(executor_, beast::bind_front_handler(&HttpSession::begin, shared_from_this()));
  }

  void close() override {
    net::post(executor_, beast::bind_front_handler(&HttpSession::closeSocket, shared_from_this()));
  }

  void expire() override {
    net::post(executor_, beast::bind_front_handler(&HttpSession::onExpired, shared_from_this()));
  }

 private:
  // What the connection is doing; only the reading phases have a read under way.
  enum class Phase { kIdle, kHeader, kBody, kHandling, kAnswering, kEnded };

  void begin() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);  // a direct write takes what fits and never waits
    awaitRequest(core_.limits.header_timeout);  // a new connection owes its first header soon
  }

  void closeSocket() {
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (upgraded_ || socket_closed_) return;
    socket_closed_ = true;
    phase_.store(Phase::kEnded);
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    noteSocketClosed();
    slot_.release();
  }

  // On the strand, once the sweep found the operation under way past its deadline: a
  // body that came too slowly gets its answer, anything else is closed.
  void onExpired() {
    clearDeadline();
    if (phase_.load() == Phase::kBody) {
      error_code ec;
      socket_.cancel(ec);  // the read under way ends unheeded
      body_.reset();
      body_share_.release();
      return writeAnswer(tooSlow(), false);
    }
    if (phase_.load() != Phase::kHandling) closeSocket();
  }

  // Between requests: wait up to the idle time for the next one to begin.
  void awaitNextRequest() { awaitRequest(core_.limits.idle_timeout); }

  void awaitRequest(std::chrono::milliseconds idle_timeout) {
    header_.emplace();
    header_->header_limit(static_cast<std::uint32_t>(core_.limits.max_header_bytes));
    // The body's size is judged once the header is in. (Boost 1.74 compares a length with
    // an empty limit as greater, so "no limit" is the largest number.)
    header_->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (buffer_.size() > 0) {  // the next request came with the last one
      phase_.store(Phase::kHeader);
      setDeadline(core_.limits.header_timeout);
      return parse();
    }
    phase_.store(Phase::kIdle);
    setDeadline(idle_timeout);
    readMore();
  }

  void readMore() {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    socket_.async_read_some(buffer_.prepare(std::min(room, kReadChunk)),
                            beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
  }

  void onRead(error_code ec, std::size_t bytes) {
    const Phase phase = phase_.load();
    if (phase != Phase::kIdle && phase != Phase::kHeader && phase != Phase::kBody) return;  // answered meanwhile
    if (ec) {
      // A body cut short never reaches a handler; a client gone between or within
      // headers needs no answer.
      if (phase == Phase::kBody) return endBody(jsonAnswer(400, "{\"error\":\"Incomplete request body\"}"));
      return;
    }
    noteReceived(bytes);
    buffer_.commit(bytes);
    if (phase == Phase::kIdle) {
      phase_.store(Phase::kHeader);
      setDeadline(core_.limits.header_timeout);
    }
    parse();
  }

  // Hands the bytes in the buffer to the parser under way, as Beast's own reads do.
  template <typename Parser>
  void feed(Parser& parser, bool whole_message, error_code& ec) {
    while (buffer_.size() > 0 && !(whole_message ? parser.is_done() : parser.is_header_done())) {
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        ec = {};
        return;
      }
      if (ec || used == 0) return;
    }
  }

  void parse() {
    error_code ec;
    if (phase_.load() == Phase::kHeader) {
      feed(*header_, false, ec);
      if (ec) return writeAnswer(badRequest(), false);  // not HTTP, or a bad length
      if (header_->is_header_done()) return onHeader();
      if (buffer_.size() >= buffer_.max_size()) return writeAnswer(badRequest(), false);  // header too large
      return readMore();
    }
    feed(*body_, true, ec);
    if (ec == bhttp::error::body_limit) return endBody(refusal_ ? *std::exchange(refusal_, std::nullopt) : tooLarge());
    if (ec) return endBody(badRequest());  // a malformed chunk, or a trailer too large
    if (body_->is_done()) return onBody();
    if (buffer_.size() >= buffer_.max_size()) return endBody(badRequest());
    keepBodyRate();
    readMore();
  }

  void onHeader() {
    const auto& request = header_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    head_only_ = request.method() == bhttp::verb::head;
    answer_headers_.clear();
    if (!framingIsSound(request)) return writeAnswer(badRequest(), false);
    const bool has_body = !header_->is_done();

    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    head.host = std::string(request[bhttp::field::host]);
    head.origin = fieldOf(request, "Origin");
    head.authorization = fieldOf(request, "Authorization");
    head.if_none_match = fieldOf(request, "If-None-Match");
    head.if_modified_since = fieldOf(request, "If-Modified-Since");
    head.sec_fetch_site = fieldOf(request, "Sec-Fetch-Site");
    head.preflight_method = fieldOf(request, "Access-Control-Request-Method");
    head.upgrade = websocket::is_upgrade(request);

    Plan plan;
    try {
      plan = core_.rules.plan(head);
    } catch (const std::exception& e) {
      LOG_ERROR("HTTP request could not be routed: {}", e.what());
      plan = Plan{};
      plan.answer = jsonAnswer(500, "{\"error\":\"Unknown error\"}");
    }
    answer_headers_ = std::move(plan.answer_headers);
    switch (plan.kind) {
      case Plan::Kind::kAnswer:
        // A body nobody reads is not waited for: the connection closes after the answer.
        return writeAnswer(std::move(plan.answer), keep_alive_ && !has_body);
      case Plan::Kind::kUpgrade:
        return upgrade(*plan.web_socket);
      case Plan::Kind::kRun:
        run_ = std::move(plan.run);
        if (!has_body) return runHandler(std::string());
        return readBody(beast::iequals(request[bhttp::field::expect], "100-continue"));
    }
  }

  // Admits the body within the size limit and the memory budget, then reads it.
  void readBody(bool send_continue) {
    const auto length = header_->content_length();
    if (length && *length > core_.limits.max_body_bytes) return writeAnswer(tooLarge(), false);
    if (length) {
      if (!core_.budget.tryTake(static_cast<std::size_t>(*length))) return writeAnswer(busy(), false);
      body_share_ = BudgetShare(core_.budget, static_cast<std::size_t>(*length));
    } else {
      body_share_ = BudgetShare(core_.budget, 0);
    }
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->eager(true);
    body_->body_limit(static_cast<std::uint64_t>(core_.limits.max_body_bytes));
    if (!length) watchChunks();
    phase_.store(Phase::kBody);
    body_start_ = monotonicNs();
    keepBodyRate();
    if (!send_continue) return parse();
    net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (!ec && self->phase_.load() == Phase::kBody) self->parse();
                     });
  }

  // A chunked body takes its bytes from the budget chunk by chunk; the extensions of all
  // its chunks together are bounded like a header.
  void watchChunks() {
    extension_bytes_ = 0;
    on_chunk_header_ = [this](std::uint64_t size, beast::string_view extensions, error_code& ec) {
      extension_bytes_ += extensions.size();
      if (extension_bytes_ > core_.limits.max_header_bytes) {
        ec = bhttp::error::bad_chunk_extension;
        return;
      }
      if (size > core_.limits.max_body_bytes) return;  // the parser's body limit answers 413
      if (!core_.budget.tryTake(static_cast<std::size_t>(size))) {
        refusal_ = busy();
        ec = bhttp::error::body_limit;
        return;
      }
      body_share_.grow(static_cast<std::size_t>(size));
    };
    body_->on_chunk_header(on_chunk_header_);
  }

  // A body must arrive at the minimum rate on average once its grace time has passed:
  // its deadline moves with every byte received.
  void keepBodyRate() {
    const std::uint64_t received = body_->get().body().size();
    const std::int64_t rate = static_cast<std::int64_t>(std::max<std::size_t>(1, core_.limits.min_body_rate));
    const std::int64_t earned_ns = static_cast<std::int64_t>(received) * 1'000'000'000 / rate;
    const std::int64_t grace_ns = std::chrono::nanoseconds(core_.limits.body_rate_grace).count();
    const std::int64_t transfer_ns = std::chrono::nanoseconds(core_.limits.transfer_timeout).count();
    setDeadlineAt(body_start_ + std::min(std::max(grace_ns, earned_ns), transfer_ns));
  }

  void endBody(Answer answer) {
    body_.reset();
    body_share_.release();
    writeAnswer(std::move(answer), false);
  }

  void onBody() {
    std::string body = std::move(body_->get().body());
    body_.reset();
    runHandler(std::move(body));
  }

  // Runs the handler on a worker once the memory budget has room again: its answer
  // adds to what is waiting to be sent.
  void runHandler(std::string body) {
    phase_.store(Phase::kHandling);
    clearDeadline();  // a handler may take its time; the connection waits for it
    core_.budget.whenRoom([self = shared_from_this(), body = std::move(body)]() mutable {
      self->core_.workers.post([self, body = std::move(body)]() mutable { self->handle(std::move(body)); });
    });
  }

  void handle(std::string body) {
    {
      std::lock_guard<std::mutex> lock(socket_mutex_);
      if (socket_closed_) return;  // closed while it waited
    }
    Answer answer;
    try {
      answer = run_(body);
    } catch (...) {
      answer = jsonAnswer(500, "{\"error\":\"Unknown error\"}");
    }
    const bool large = core_.isLarge(body.size());
    std::string().swap(body);
    body_share_.release();
    if (large) giveBackMemory();
    // Answered from here: the I/O threads need not be woken for it.
    writeAnswer(std::move(answer), keep_alive_);
  }

  void upgrade(WebSocketRoute& route) {
    const std::size_t bound = route.handlers.max_connections;
    std::size_t open = route.open.load();
    do {
      if (bound != 0 && open >= bound) {
        return writeAnswer(jsonAnswer(503, "{\"error\":\"Too many viewers\"}"), keep_alive_);
      }
    } while (!route.open.compare_exchange_weak(open, open + 1));
    {
      std::lock_guard<std::mutex> lock(socket_mutex_);
      upgraded_ = true;
    }
    noteSocketClosed();  // handed on with its place
    phase_.store(Phase::kEnded);
    clearDeadline();
    std::string remote = remoteAddressOf(socket_);
    startWebSocketSession(core_, std::move(socket_), std::move(slot_), route, std::move(remote), header_->release());
    header_.reset();
  }

  // Sends the answer: from the calling thread as much as the socket takes at once (one
  // system call, header and body together), the rest by an asynchronous write. Then
  // waits for the next request or closes. Runs on the connection's strand or on the
  // worker that ran the handler, never both at once: while a handler runs, the
  // connection has no operation under way, and a close from elsewhere waits for the
  // socket lock. Unsent answer bytes count in the memory budget.
  void writeAnswer(Answer answer, bool keep_alive) {
    header_.reset();
    phase_.store(Phase::kAnswering);
    close_after_ = !keep_alive;
    wire_head_ = answerHead(answer, version_, keep_alive, answer_headers_);
    wire_body_ = head_only_ ? std::string() : std::move(answer.body);
    net::const_buffer shared_part;
    if (!head_only_ && answer.shared_body && answer.shared_from < answer.shared_body->size()) {
      wire_shared_ = std::move(answer.shared_body);
      shared_part = net::buffer(*wire_shared_) + answer.shared_from;
    }
    std::lock_guard<std::mutex> lock(socket_mutex_);
    if (socket_closed_) return;
    core_.countAnswer(answer.status);
    // Taken before the first byte leaves: the client may ask again at once.
    const std::size_t unsent = wire_body_.size() + shared_part.size();
    core_.budget.take(unsent);
    answer_share_ = BudgetShare(core_.budget, unsent);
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
    answer_share_.release();
    if (core_.isLarge(wire_body_.size())) {
      std::string().swap(wire_body_);
      core_.giveBackMemoryLater();
    } else {
      wire_body_.clear();
    }
    if (close_after_) return closeAtOnce();
    // A request that came with this one is parsed on the strand, outside the socket
    // lock (its answer takes the lock again).
    if (buffer_.size() > 0) {
      return net::post(executor_, beast::bind_front_handler(&HttpSession::awaitNextRequest, shared_from_this()));
    }
    awaitNextRequest();
  }

  // Ends the connection after its answer without waiting for what the client may still
  // send (a refused body is never read): what has already arrived is dropped first, so
  // that the close is an orderly one and the client reads the answer.
  void closeAtOnce() {
    phase_.store(Phase::kEnded);
    clearDeadline();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16384> dropped;
    for (int round = 0; round < 64; ++round) {
      socket_.read_some(net::buffer(dropped), ec);
      if (ec) break;
    }
    socket_closed_ = true;
    socket_.close(ec);
    noteSocketClosed();
    slot_.release();
  }

  Core& core_;
  ConnectionSlot slot_;  // released with the socket (after it, when destroyed)
  tcp::socket socket_;
  const Executor executor_;
  std::uint64_t id_ = 0;
  std::atomic<Phase> phase_{Phase::kIdle};
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> header_;
  std::optional<bhttp::request_parser<bhttp::string_body>> body_;
  std::function<void(std::uint64_t, beast::string_view, error_code&)> on_chunk_header_;
  std::size_t extension_bytes_ = 0;
  std::optional<Answer> refusal_;  // why the chunk callback stopped the body
  BudgetShare body_share_;    // the body being read or handled
  BudgetShare answer_share_;  // the answer being sent
  std::int64_t body_start_ = 0;
  std::mutex socket_mutex_;     // held by a direct write from a worker, and by a close
  bool socket_closed_ = false;  // guarded by socket_mutex_
  std::string wire_head_;
  std::string wire_body_;
  std::shared_ptr<const std::string> wire_shared_;  // the answer's shared part, held until it is out
  std::optional<beast::buffers_suffix<std::array<net::const_buffer, 3>>> out_;
  std::vector<std::pair<std::string, std::string>> answer_headers_;
  std::function<Answer(const std::string&)> run_;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool close_after_ = false;
  bool upgraded_ = false;  // guarded by socket_mutex_
};

}  // namespace

void startHttpSession(Core& core, tcp::socket&& socket, ConnectionSlot slot) {
  auto session = std::make_shared<HttpSession>(core, std::move(socket), std::move(slot));
  session->start(core.registry.add(session));
}

}  // namespace vistar::server::http::detail
