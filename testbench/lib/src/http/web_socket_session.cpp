/*
 * Runs an accepted WebSocket upgrade on the connection's executor. start registers the session,
 * accept answers the handshake with the engine's timeouts and limits, and a read loop then hands
 * text frames to the route's onMessage. Other threads send through a WebSocketHandle that holds
 * only a weak pointer. Their messages go into a mutex-guarded queue that writeNext drains one
 * write at a time, and a message flagged latest replaces the latest one still queued. finish runs
 * onClose once and gives back the route's place, while closeSocket releases the engine slot.
 */
#include "http/web_socket_session.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "nubra/fnd/log.hpp"

namespace vistar::server::http::detail {
namespace {

namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Executor = net::any_io_executor;

class WebSocketSession;

// The handle a route's callbacks and the publisher hold. It outlives the connection:
// once the connection has ended (or the engine is stopping), sends return false.
class WebSocketHandle : public WebSocketConnection {
 public:
  WebSocketHandle(std::weak_ptr<WebSocketSession> session, std::string remote, std::string target)
      : session_(std::move(session)), remote_(std::move(remote)), target_(std::move(target)) {}

  // The text is copied into a shared buffer; unlike the latest sends, it counts against the
  // queue's byte bound.
  bool sendText(const std::string& text) override {
    return send(std::make_shared<const std::string>(text), false, false);
  }
  bool sendLatest(std::shared_ptr<const std::string> message) override { return send(std::move(message), true, false); }
  bool sendLatestBinary(std::shared_ptr<const std::string> message) override {
    return send(std::move(message), true, true);
  }
  bool isOpen() const override { return open_.load(); }
  std::string remoteAddress() const override { return remote_; }
  std::string target() const override { return target_; }

  // No send reaches the connection afterwards; waits for a send in progress.
  void markClosed() {
    // Taking the lock waits for a send that already holds it, so once this returns no send can
    // reach enqueue.
    std::lock_guard<std::mutex> lock(mutex_);
    open_.store(false);
    session_.reset();
  }

 private:
  bool send(std::shared_ptr<const std::string> message, bool latest, bool binary);

  std::mutex mutex_;  // held while a send queues, so that the engine outlives it
  std::weak_ptr<WebSocketSession> session_;
  // isOpen reads it without the lock; send checks it again under the lock.
  std::atomic<bool> open_{true};
  const std::string remote_;
  const std::string target_;
};

class WebSocketSession : public Connection, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Core& core, tcp::socket&& stream, ConnectionSlot slot, WebSocketRoute& route, std::string remote)
      : core_(core),
        slot_(std::move(slot)),
        ws_(std::move(stream)),
        executor_(ws_.get_executor()),
        route_(route),
        remote_(std::move(remote)) {}

  // Finishes the connection if reading never did, as after a failed handshake, then removes it
  // from the registry; the slot member is released afterwards, when it is destroyed.
  ~WebSocketSession() override {
    finish();
    core_.registry.remove(id_);
  }

  // The route's place for this connection is already taken (route.open counts it).
  void start(bhttp::request<bhttp::empty_body> request, std::uint64_t id) {
    // id_ is set before accept is dispatched, so the destructor removes the id that the registry
    // handed out.
    id_ = id;
    request_ = std::move(request);
    // The handle holds only a weak pointer, so callbacks that keep the handle do not keep the
    // session alive.
    handle_ = std::make_shared<WebSocketHandle>(weak_from_this(), remote_, std::string(request_.target()));
    net::dispatch(executor_, beast::bind_front_handler(&WebSocketSession::accept, shared_from_this()));
  }

  void close() override {
    // Posted, so the socket is touched only on its executor, whichever thread asks.
    net::post(executor_, beast::bind_front_handler(&WebSocketSession::closeSocket, shared_from_this()));
  }

  void detach() override {
    // Only the handle is cut off here; the session's queue and callbacks are left for finish.
    if (handle_) handle_->markClosed();
  }

  // Viewers have their own bound; closing one would not stop a flood of new clients.
  bool evictable() const override { return false; }

  // Called by the handle, from any thread, while the engine runs.
  bool enqueue(std::shared_ptr<const std::string> message, bool latest, bool binary) {
    std::lock_guard<std::mutex> lock(out_mutex_);
    if (closed_) return false;
    // A latest message drops the earlier queued latest one and is never refused for size, so the
    // queue holds at most one pending latest message.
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
    queue_.push_back({std::move(message), latest, binary});
    // Only one write is in flight at a time; writing_ keeps a second writeNext from being posted
    // while the first drains the queue.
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
    bool binary;
  };

  void accept() {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = core_.limits.header_timeout;
    timeouts.idle_timeout = core_.limits.web_socket_idle_timeout;
    timeouts.keep_alive_pings = true;  // a ping at half the idle time; no answer at all closes
    ws_.set_option(timeouts);
    // A larger incoming message ends the read with an error, which closes the connection through
    // onRead.
    ws_.read_message_max(core_.limits.max_web_socket_message_bytes);
    // Each outgoing message is sent as a single frame.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, beast::bind_front_handler(&WebSocketSession::onAccepted, shared_from_this()));
  }

  void onAccepted(error_code ec) {
    // The upgrade request is not needed after the handshake; clearing it frees its headers.
    request_ = {};
    // On a failed handshake no read starts; the last shared pointer then goes, and the destructor
    // finishes the connection.
    if (ec) return;
    core_.countAnswer(101);
    // opened_ gates onClose, so a route sees a close only after it has seen the open.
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
    // Binary frames from the client are read and dropped; only text reaches onMessage.
    if (ws_.got_text() && route_.handlers.onMessage) {
      try {
        route_.handlers.onMessage(handle_, beast::buffers_to_string(read_buffer_.data()));
      } catch (const std::exception& e) {
        LOG_ERROR("WebSocket message handler failed: {}", e.what());
      }
    }
    // The buffer is emptied before the next read so that messages do not run together.
    read_buffer_.consume(read_buffer_.size());
    readNext();
  }

  void writeNext() {
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      // writing_ is cleared under the same lock that enqueue checks, so a message queued just
      // after this starts a new write.
      if (closed_ || queue_.empty()) {
        writing_ = false;
        return;
      }
      current_ = std::move(queue_.front().message);
      current_binary_ = queue_.front().binary;
      queue_.pop_front();
      // The bytes leave the bound once taken off the queue, while current_ keeps the buffer alive
      // through async_write.
      queued_bytes_ -= current_->size();
    }
    ws_.binary(current_binary_);
    ws_.async_write(net::buffer(*current_), beast::bind_front_handler(&WebSocketSession::onWritten, shared_from_this()));
  }

  void onWritten(error_code ec, std::size_t) {
    // The size is read before the buffer is released; once a message the engine counts as large is
    // gone, the engine is asked to give memory back later.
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
    // Errors from shutdown and close are collected and ignored. The read in progress then fails,
    // and onRead calls finish.
    auto& socket = ws_.next_layer();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    noteSocketClosed();
    slot_.release();
  }

  // Runs once: no send is accepted any more, and the route learns the connection is gone.
  void finish() {
    if (finished_) return;
    finished_ = true;
    // The handle is cut first, so sends from onClose or from other threads fail from here on.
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
    // Gives back the route's place taken before start; the finished_ guard makes this happen once
    // per session.
    route_.open.fetch_sub(1);
  }

  Core& core_;
  ConnectionSlot slot_;  // released with the socket (after it, when destroyed)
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
  bool current_binary_ = false;
};

bool WebSocketHandle::send(std::shared_ptr<const std::string> message, bool latest, bool binary) {
  if (!message) return false;
  std::shared_ptr<WebSocketSession> session;  // released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_.load()) return false;
  // The session may already be gone; a failed lock then reports the send as not made.
  session = session_.lock();
  return session && session->enqueue(std::move(message), latest, binary);
}

}  // namespace

void startWebSocketSession(Core& core, tcp::socket&& socket, ConnectionSlot slot, WebSocketRoute& route,
                           std::string remote, bhttp::request<bhttp::empty_body> request) {
  auto session =
      std::make_shared<WebSocketSession>(core, std::move(socket), std::move(slot), route, std::move(remote));
  // The registry receives the session before start runs, so the session knows its id before any
  // I/O.
  session->start(std::move(request), core.registry.add(session));
}

}  // namespace vistar::server::http::detail
