/*
 * Implements a Boost.Beast WebSocket client. The constructor connects and runs the handshake on
 * the calling thread by running the io_context until it has no work left. It then starts a chain
 * of reads and hands the io_context to a thread of its own. From then on, the stream, buffer and
 * outgoing queue are touched only on that thread: send and close post work to it. Callers read
 * results through the mutex-guarded members and the condition variable. close joins the thread and
 * must run before Impl is destroyed; the destructor calls it.
 */
#include "ws_client.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vistar::test {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The connection runs on one thread of its own; sends and the close are posted to it.
struct WsClient::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  // Keeps run() on the I/O thread from returning after the read chain ends with an error, until
  // close resets it.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread thread;
  // connected, error and refused_status are written only by the constructor, before the thread
  // starts, so they are read without the lock.
  bool connected = false;
  std::string error;
  int refused_status = 0;

  beast::flat_buffer buffer;  // I/O thread only
  struct Outgoing {
    std::string text;
    std::promise<bool> written;
  };
  std::deque<Outgoing> outgoing;  // I/O thread only
  // Allows at most one async_write in flight, which Beast requires; set and cleared on the I/O
  // thread only.
  bool writing = false;

  std::mutex mutex;  // guards the members below
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::size_t binary_messages = 0;
  bool closed = false;

  void readNext() {
    // Each completed read adds one whole message and arms the next read. An error marks the
    // connection closed and ends the chain.
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      std::lock_guard<std::mutex> lock(mutex);
      if (ec) {
        closed = true;
      } else {
        messages.push_back(beast::buffers_to_string(buffer.data()));
        if (!ws.got_text()) ++binary_messages;
        // Empties the buffer so the next message does not start with this one's bytes.
        buffer.consume(buffer.size());
      }
      changed.notify_all();
      if (!ec) readNext();
    });
  }

  void writeNext() {
    if (writing || outgoing.empty()) return;
    writing = true;
    ws.text(true);
    // The front entry stays in the deque until its write completes, because the buffer points into
    // its text.
    ws.async_write(net::buffer(outgoing.front().text), [this](beast::error_code ec, std::size_t) {
      // Wakes the send() call that waits on this promise, with true when the write succeeded.
      outgoing.front().written.set_value(!ec);
      outgoing.pop_front();
      writing = false;
      writeNext();
    });
  }
};

WsClient::WsClient(int port, const std::string& path, const Headers& headers) : impl_(std::make_unique<Impl>()) {
  Impl& c = *impl_;
  beast::error_code ec;
  // The 10 s expiry also bounds the handshake below; it is cleared once that finishes.
  beast::get_lowest_layer(c.ws).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(c.ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) {
    c.error = "connect: " + ec.message();
    return;
  }
  c.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  // Asynchronous, run here: unlike the blocking form, it reports a refused upgrade's answer.
  websocket::response_type response;
  // Filling response even on refusal lets refused_status report the server's answer, such as 403.
  c.ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), path,
                       [&ec](beast::error_code result) { ec = result; });
  c.ioc.run();
  // run() returned once it ran out of work; Asio requires restart before the thread runs it again.
  c.ioc.restart();
  // Otherwise the expiry would later cut an idle but healthy connection.
  beast::get_lowest_layer(c.ws).expires_never();
  if (ec) {
    c.error = "handshake: " + ec.message();
    c.refused_status = static_cast<int>(response.result_int());
    return;
  }
  c.connected = true;
  // Installed before the thread starts, so that run() does not return while the connection is
  // open.
  c.work.emplace(net::make_work_guard(c.ioc));
  c.readNext();
  // The thread refers to Impl, which must outlive it; close joins the thread before impl_ is
  // freed.
  c.thread = std::thread([&c] { c.ioc.run(); });
}

WsClient::~WsClient() { close(); }

bool WsClient::connected() const { return impl_->connected; }
const std::string& WsClient::error() const { return impl_->error; }
int WsClient::refusedStatus() const { return impl_->refused_status; }

bool WsClient::send(const std::string& text) {
  Impl& c = *impl_;
  // A client whose connect or handshake failed never started the thread, so send returns false.
  if (!c.thread.joinable()) return false;
  std::promise<bool> written;
  std::future<bool> result = written.get_future();
  // The text is copied into the handler, and the queue is only touched on the I/O thread.
  net::post(c.ioc, [&c, text, written = std::move(written)]() mutable {
    c.outgoing.push_back({std::move(text), std::move(written)});
    c.writeNext();
  });
  // After 10 s without completion it returns false; a later completion is not reported.
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
  return result.get();
}

bool WsClient::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The predicate is checked under the lock first, so a count that has already been reached
  // returns true at once.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->messages.size() >= count; });
}

bool WsClient::waitForClose(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed; });
}

std::vector<std::string> WsClient::messages() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->messages;
}

std::size_t WsClient::messageCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->messages.size();
}

std::size_t WsClient::binaryMessageCount() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->binary_messages;
}

void WsClient::close() {
  Impl& c = *impl_;
  // After the first call the thread has been joined and is no longer joinable, so the destructor
  // after an explicit close does nothing.
  if (!c.thread.joinable()) return;
  net::post(c.ioc, [&c] {
    // Bounds the closing handshake to 2 s.
    beast::get_lowest_layer(c.ws).expires_after(std::chrono::seconds(2));
    c.ws.async_close(websocket::close_code::normal, [&c](beast::error_code) {
      beast::error_code ignored;
      // Whatever the close outcome, closing the socket fails the pending read, which sets closed
      // for waitForClose.
      beast::get_lowest_layer(c.ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(c.ws).close();
    });
  });
  // The reader ends with the close; give it a bounded time, then stop regardless.
  waitForClose(std::chrono::seconds(3));
  // Drops the guard, then stops the io_context so handlers still queued are abandoned, then joins.
  c.work.reset();
  c.ioc.stop();
  c.thread.join();
}

}  // namespace vistar::test
