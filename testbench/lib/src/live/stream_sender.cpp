/*
 * Runs one worker thread that waits for the newest offered image and sends it to every registered
 * client, as text or binary as each asks. One mutex guards the single pending image and running_,
 * another the client map, so offers never wait for a send to finish. Offers made before start are
 * held until the thread runs. stop clears the pending image before joining.
 */
#include "live/stream_sender.hpp"

#include <utility>

#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"

namespace vistar::server {

StreamSender::~StreamSender() { stop(); }

void StreamSender::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second start is a no-op, so only one worker thread exists.
  if (running_) return;
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void StreamSender::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    pending_.reset();
  }
  wake_.notify_all();
  // joinable lets stop run before start, or twice as the destructor does after an explicit stop.
  if (thread_.joinable()) thread_.join();
}

void StreamSender::offer(LiveImagePtr image) {
  LiveImagePtr replaced;  // released after the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced = std::exchange(pending_, std::move(image));
  }
  wake_.notify_one();
}

void StreamSender::add(const WebSocketPtr& client, bool binary) {
  if (!client) return;
  std::lock_guard<std::mutex> lock(client_mutex_);
  clients_.emplace(client, binary);
}

void StreamSender::remove(const WebSocketPtr& client) {
  std::lock_guard<std::mutex> lock(client_mutex_);
  clients_.erase(client);
}

std::size_t StreamSender::clientCount() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  return clients_.size();
}

void StreamSender::run() {
  nubra::fnd::SetThreadName("stream");
  for (;;) {
    LiveImagePtr image;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Wakes for a stop or a pending image; a stop wins even when an image is waiting.
      wake_.wait(lock, [this] { return !running_ || pending_; });
      if (!running_) return;
      image = std::move(pending_);
    }
    // A throwing send is logged and the loop goes on with the next image.
    try {
      send(*image);
    } catch (const std::exception& e) {
      LOG_ERROR("[PUB] frame_id={} not sent to the stream clients: {}", image->frame().frame_id, e.what());
    }
  }
}

void StreamSender::send(const LiveImage& image) {
  bool text_wanted = false;
  bool binary_wanted = false;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    // Finds which encodings any client takes, so at most two messages are built, each only if some
    // client wants it.
    for (const auto& [client, binary] : clients_) (binary ? binary_wanted : text_wanted) = true;
  }
  // With no clients the image is not encoded at all.
  if (!text_wanted && !binary_wanted) return;
  // Built outside the client lock: clients join and leave meanwhile.
  const LiveImage::Message text = text_wanted ? image.text() : nullptr;
  const LiveImage::Message binary = binary_wanted ? image.binary() : nullptr;

  std::size_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      const auto& [client, wants_binary] = *it;
      const LiveImage::Message& message = wants_binary ? binary : text;
      // A client that joined after the messages were built waits for the next image.
      const bool kept =
          !message || (wants_binary ? client->sendLatestBinary(message) : client->sendLatest(message));
      // A send that returns false erases the client, so clientCount drops dead connections.
      it = kept ? std::next(it) : clients_.erase(it);
    }
    // The count is read under the same lock so the log matches the clients just served.
    remaining = clients_.size();
  }
  const LiveImageFields& fields = image.fields();
  LOG_DEBUG("Published frame_id={} ({}x{}, {} bytes {}) to {} WS clients", image.frame().frame_id, fields.width,
            fields.height, image.byteCount(), fields.raw ? "raw" : "jpeg", remaining);
}

}  // namespace vistar::server
