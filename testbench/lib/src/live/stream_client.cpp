/*
 * Gives one connection a sender thread that sends only the latest offered message. offer swaps
 * pending_ under mutex_ and wakes the thread, which sends outside the lock. After a failed send
 * the thread sets failed_, so later offers and isOpen report false. The destructor sets stopping_
 * and joins the thread.
 */
#include "live/stream_client.hpp"

#include "nubra/fnd/thread_name.hpp"

namespace vistar::server {

StreamClient::StreamClient(WebSocketPtr connection)
    : connection_(std::move(connection)), sender_([this] { sendLoop(); }) {}

StreamClient::~StreamClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    pending_.reset();
  }
  wake_.notify_one();
  sender_.join();
}

bool StreamClient::offer(Message message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || !connection_ || !connection_->isOpen()) return false;
    pending_ = std::move(message);
  }
  wake_.notify_one();
  return true;
}

bool StreamClient::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_ && connection_ && connection_->isOpen();
}

void StreamClient::sendLoop() {
  nubra::fnd::SetThreadName("stream-send");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_ != nullptr; });
    if (stopping_) return;
    Message message = std::move(pending_);
    pending_.reset();
    lock.unlock();
    // Sent unlocked so that offer can replace pending_ during a slow send.
    const bool sent = connection_ && connection_->sendText(*message);
    message.reset();
    lock.lock();
    if (!sent) {
      failed_ = true;
      pending_.reset();
      return;
    }
  }
}

}  // namespace vistar::server
