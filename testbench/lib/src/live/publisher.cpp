#include "live/publisher.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <utility>

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/frame_channel.hpp"
#include "http/query_text.hpp"
#include "live/live_image_message.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/base64.hpp"
#include "vistar/server/pixel_size.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

// width * height * bytes per pixel, or -1 when a dimension is negative or the
// product does not fit in 64 bits (such a frame can never match its buffer).
std::int64_t expectedRawBytes(const DataFrame& frame) {
  if (frame.width < 0 || frame.height < 0) return -1;
  const auto pixels = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
  const auto bytes_per_pixel = static_cast<std::uint64_t>(bytesPerSample(frame.data_type));
  if (pixels > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / bytes_per_pixel) return -1;
  return static_cast<std::int64_t>(pixels * bytes_per_pixel);
}

// The value of the "since" parameter read as a signed decimal integer (leading blanks
// and a sign allowed, reading stops at the first non-digit); nothing when the
// parameter is absent, has no digits or is out of range. A GET hands over its path and
// query, a POST its body, read as a form.
std::optional<std::int64_t> sinceFrameId(const std::string& request) {
  const bool is_get_text = !request.empty() && request.front() == '/';
  const std::optional<std::string> value =
      is_get_text ? http::handlerTextParameter(request, "since") : http::formParameter(request, "since");
  if (!value) return std::nullopt;
  const char* text = value->c_str();
  char* end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

}  // namespace

Publisher::Publisher(const WebInterfaceConfig& config, bool streaming, FrameChannel& frames,
                     AcquisitionStatistics& statistics)
    : config_(config),
      encode_raw_(config.compression == "raw"),
      streaming_(streaming),
      frames_(frames),
      statistics_(statistics),
      pacer_(config.max_fps > 0 ? static_cast<std::int64_t>(1e6 / config.max_fps) * 1000 : 0) {}

Publisher::~Publisher() { stop(); }

void Publisher::start() {
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void Publisher::stop() {
  running_.store(false);
  frames_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

void Publisher::run() {
  nubra::fnd::SetThreadName("publisher");
  LOG_INFO("Publisher thread started");
  LOG_INFO("Publisher: quality={}, max={}x{}, max_fps={}", config_.quality, config_.max_image_width,
           config_.max_image_height, config_.max_fps);

  // Frames are taken from the queue as they come; publishing waits for its time,
  // holding the newest frame until then.
  const auto stopped = [this] { return !running_.load(); };
  while (running_.load()) {
    const std::optional<std::int64_t> due = pacer_.dueTime();
    if (!due) {
      frames_.wait(stopped);
    } else if (const std::int64_t now = common::TimeNow(); *due > now) {
      frames_.waitUntil(std::chrono::steady_clock::now() + std::chrono::nanoseconds(*due - now), stopped);
    }
    if (!running_.load()) break;

    try {
      if (DataFramePtr taken = takeQueuedFrames()) pacer_.offer(std::move(taken));
      if (DataFramePtr frame = pacer_.takeDue(common::TimeNow())) publish(frame);
    } catch (const std::exception& e) {
      LOG_ERROR("[PUB] Publishing pass failed: {}", e.what());
    }
  }
  LOG_INFO("Publisher thread stopped");
}

DataFramePtr Publisher::takeQueuedFrames() {
  DataFramePtr newest;
  DataFramePtr frame;
  while (frames_.queue().Pop(frame)) {
    newest = std::move(frame);
    frame.reset();
  }
  return newest;
}

void Publisher::publish(const DataFramePtr& frame) {
  if (nubra::fnd::LogEnabled(nubra::fnd::kDebug)) {
    LOG_DEBUG("[PUB] fid={} q_remain={}", frame->frame_id, frames_.size());
  }
  const std::int64_t start = common::TimeNow();
  try {
    std::int64_t published_bytes = 0;
    if (storeLatestImage(frame, published_bytes)) {
      statistics_.recordPublish(start, common::TimeNow(), static_cast<std::uint64_t>(published_bytes));
      if (streaming_) sendToStreamClients(published_bytes);
    }
  } catch (const std::exception& e) {
    LOG_ERROR("[PUB] frame_id={} not published: {}", frame->frame_id, e.what());
  }
}

bool Publisher::storeLatestImage(const DataFramePtr& frame, std::int64_t& published_bytes) {
  if (encode_raw_) {
    if (frame->width < 0 || frame->height < 0) {
      LOG_WARNING("Dropping raw frame_id={} with a negative size {}x{}", frame->frame_id, frame->width, frame->height);
      return false;
    }
    const std::int64_t expected = expectedRawBytes(*frame);
    if (expected != static_cast<std::int64_t>(frame->data.size())) {
      LOG_WARNING("Dropping inconsistent raw frame_id={}: {} bytes for {}x{} {} frame (expected {})", frame->frame_id,
                  frame->data.size(), frame->width, frame->height, nubra::fnd::GetDataTypeStr2(frame->data_type),
                  expected);
      return false;
    }
    // The frame is never changed once queued, so the image shares its bytes.
    replaceLatestImage(ImageBytes(frame, &frame->data), frame, frame->width, frame->height);
    published_bytes = static_cast<std::int64_t>(frame->data.size());
    return true;
  }

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> jpeg =
      encodeFrameToJpeg(*frame, config_.quality, config_.max_image_width, config_.max_image_height,
                        previewStretch(config_), width, height);
  if (jpeg.empty()) return false;
  published_bytes = static_cast<std::int64_t>(jpeg.size());
  replaceLatestImage(std::make_shared<const std::vector<std::uint8_t>>(std::move(jpeg)), frame, width, height);
  return true;
}

void Publisher::replaceLatestImage(ImageBytes bytes, const DataFramePtr& frame, std::int32_t width,
                                   std::int32_t height) {
  LatestImage replaced;  // the old image is released after the lock
  std::lock_guard<std::mutex> lock(latest_image_mutex_);
  replaced = std::move(latest_image_);
  latest_image_ = LatestImage{std::move(bytes), frame, width, height};
}

Publisher::LatestImage Publisher::latestImage() {
  std::lock_guard<std::mutex> lock(latest_image_mutex_);
  return latest_image_;
}

void Publisher::sendToStreamClients(std::int64_t published_bytes) {
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (stream_clients_.empty()) return;
  }
  // Encoded outside the latest-image lock: /image is never held up by it.
  const LatestImage image = latestImage();
  if (!image.frame || !image.bytes) return;
  const auto message = std::make_shared<const std::string>(
      liveImageMessage({image.width, image.height, image.frame.get(), encode_raw_, previewStretch(config_).mode},
                       *image.bytes, false));

  // Each connection keeps only the newest message not yet begun: a slow client gets
  // fewer frames and holds up neither the publisher nor the other clients.
  std::size_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    for (auto it = stream_clients_.begin(); it != stream_clients_.end();) {
      if (!*it || !(*it)->sendLatest(message)) {
        it = stream_clients_.erase(it);
      } else {
        ++it;
      }
    }
    remaining = stream_clients_.size();
  }
  LOG_DEBUG("Published frame_id={} ({}x{}, {} bytes {}) to {} WS clients", image.frame->frame_id, image.width,
            image.height, published_bytes, encode_raw_ ? "raw" : "jpeg", remaining);
}

std::string Publisher::imageJson(const std::string& request) {
  const LatestImage image = latestImage();
  if (!image.frame || !image.bytes) return "{\"status\":\"ok\",\"message\":\"No frame available yet\"}";
  const auto since = sinceFrameId(request);
  if (since && *since == image.frame->frame_id) return "{\"status\":\"ok\",\"changed\":false}";

  const std::int64_t start = common::TimeNow();
  std::string message =
      liveImageMessage({image.width, image.height, image.frame.get(), encode_raw_, previewStretch(config_).mode},
                       *image.bytes, true);
  LOG_DEBUG("[IMG] fid={} b64={:.1f}ms {}={}B", image.frame->frame_id,
            static_cast<double>(common::TimeNow() - start) / 1e6, encode_raw_ ? "raw" : "jpeg", image.bytes->size());
  return message;
}

WebSocketHandlers Publisher::streamHandlers(std::int32_t max_clients) {
  WebSocketHandlers handlers;
  handlers.onOpen = [this](const WebSocketPtr& connection) {
    LOG_INFO("WebSocket client connected");
    std::lock_guard<std::mutex> lock(client_mutex_);
    stream_clients_.insert(connection);
  };
  handlers.onMessage = [](const WebSocketPtr&, const std::string& text) {
    LOG_DEBUG("WebSocket message: {}", text);  // clients send nothing the server acts on
  };
  handlers.onClose = [this](const WebSocketPtr& connection) {
    LOG_INFO("WebSocket client disconnected");
    std::lock_guard<std::mutex> lock(client_mutex_);
    stream_clients_.erase(connection);
  };
  handlers.max_connections = max_clients > 0 ? static_cast<std::size_t>(max_clients) : 0;
  return handlers;
}

std::int64_t Publisher::latestFrameId() {
  std::lock_guard<std::mutex> lock(latest_image_mutex_);
  return latest_image_.frame ? latest_image_.frame->frame_id : -1;
}

std::size_t Publisher::latestImageBytes() {
  std::lock_guard<std::mutex> lock(latest_image_mutex_);
  return latest_image_.bytes ? latest_image_.bytes->size() : 0;
}

std::size_t Publisher::streamClientCount() {
  std::lock_guard<std::mutex> lock(client_mutex_);
  return stream_clients_.size();
}

}  // namespace vistar::server
