/*
 * Runs the publisher thread. It empties the frame queue into the pacer, and when the pacer lets a
 * frame go, turns it into a raw, binned or JPEG live image. That image becomes the latest one
 * under a mutex and is offered to the stream sender. HTTP and WebSocket handlers read the latest
 * image from other threads: /image sends its shared text, or an unchanged answer keyed on the
 * "since" parameter. stop() clears the running flag and wakes the channel so the thread's wait
 * returns before the join.
 */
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
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/pixel_size.hpp"
#include "vistar/server/preview.hpp"
#include "vistar/server/sample_binning.hpp"

namespace vistar::server {
namespace {

// width * height * bytes per pixel, or -1 when a dimension is negative or the
// product does not fit in 64 bits (such a frame can never match its buffer).
std::int64_t expectedRawBytes(const DataFrame& frame) {
  if (frame.width < 0 || frame.height < 0) return -1;
  const auto pixels = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
  const auto bytes_per_pixel = static_cast<std::uint64_t>(bytesPerSample(frame.data_type));
  // Dividing the limit instead of multiplying tests for overflow before it happens; 2^40 pixels of
  // 8 bytes give 2^43 and pass.
  if (pixels > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / bytes_per_pixel) return -1;
  return static_cast<std::int64_t>(pixels * bytes_per_pixel);
}

// The value of the "since" parameter read as a signed decimal integer (leading blanks
// and a sign allowed, reading stops at the first non-digit); nothing when the
// parameter is absent, has no digits or is out of range. A GET hands over its path and
// query, a POST its body, read as a form.
std::optional<std::int64_t> sinceFrameId(const std::string& request) {
  // A GET's text starts with its path; anything else, an empty request included, is read as a form
  // body.
  const bool is_get_text = !request.empty() && request.front() == '/';
  const std::optional<std::string> value =
      is_get_text ? http::handlerTextParameter(request, "since") : http::formParameter(request, "since");
  if (!value) return std::nullopt;
  const char* text = value->c_str();
  char* end = nullptr;
  // errno is cleared first because strtoll only sets it on failure; end == text means no digit was
  // read.
  errno = 0;
  const long long number = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

// Whether a /stream client asked for binary messages: format=binary in its query.
bool wantsBinary(const WebSocketConnection& client) {
  const std::string target = client.target();
  const std::size_t query = target.find('?');
  if (query == std::string::npos) return false;
  const std::string text = http::getHandlerText(target.substr(0, query), target.c_str() + query + 1);
  // An absent parameter compares unequal to "binary", so a client without a format gets text
  // messages.
  return http::handlerTextParameter(text, "format") == std::optional<std::string>("binary");
}

}  // namespace

// Unrecognised values, an empty one included, fall back to JPEG.
LiveEncoding liveEncoding(const std::string& compression) {
  if (compression == "raw") return LiveEncoding::Raw;
  if (compression == "raw_binned") return LiveEncoding::RawBinned;
  return LiveEncoding::Jpeg;
}

Publisher::Publisher(const WebInterfaceConfig& config, bool streaming, FrameChannel& frames,
                     AcquisitionStatistics& statistics)
    : config_(config),
      encoding_(liveEncoding(config.compression)),
      stretch_(previewStretch(config)),
      streaming_(streaming),
      frames_(frames),
      statistics_(statistics),
      pacer_(config.max_fps > 0 ? static_cast<std::int64_t>(1e6 / config.max_fps) * 1000 : 0) {}

Publisher::~Publisher() { stop(); }

void Publisher::start() {
  // The sender is started before the publisher thread exists, so it is running before the first
  // image can be offered to it.
  if (streaming_) sender_.start();
  // Set before the thread starts, or run() could find it false and leave its loop at once.
  running_.store(true);
  thread_ = std::thread([this] { run(); });
}

void Publisher::stop() {
  // Clearing the flag and then waking every waiter lets a wait in run() see `stopped` and return,
  // so the join cannot hang on an idle queue.
  running_.store(false);
  frames_.notifyAll();
  if (thread_.joinable()) thread_.join();
  // The sender stops only after the publisher thread has ended, so nothing is offered to it
  // afterwards.
  sender_.stop();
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
    // With no frame held it waits for a frame without a deadline. With one held, it waits at most
    // until the frame's due time, so a newer frame arriving sooner can replace it. A due time
    // already past, the minimum included, skips the wait.
    const std::optional<std::int64_t> due = pacer_.dueTime();
    if (!due) {
      frames_.wait(stopped);
    } else if (const std::int64_t now = common::TimeNow(); *due > now) {
      // The delay is taken on TimeNow's clock and added to steady_clock's now, so only the
      // difference between the two readings matters.
      frames_.waitUntil(std::chrono::steady_clock::now() + std::chrono::nanoseconds(*due - now), stopped);
    }
    if (!running_.load()) break;

    try {
      // Only the newest queued frame is offered; older ones are dropped, and an offered frame
      // replaces any frame still held.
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
  // Checked first so that the queue's size is only asked for when debug logging is on.
  if (nubra::fnd::LogEnabled(nubra::fnd::kDebug)) {
    LOG_DEBUG("[PUB] fid={} q_remain={}", frame->frame_id, frames_.size());
  }
  const std::int64_t start = common::TimeNow();
  try {
    LiveImagePtr image = makeImage(frame);
    // A frame not made into an image records no statistics and leaves the previous latest image in
    // place.
    if (!image) return;
    statistics_.recordPublish(start, common::TimeNow(), static_cast<std::uint64_t>(image->byteCount()));
    replaceLatestImage(image);
    if (streaming_) sender_.offer(std::move(image));
  } catch (const std::exception& e) {
    LOG_ERROR("[PUB] frame_id={} not published: {}", frame->frame_id, e.what());
  }
}

bool Publisher::holdsItsSamples(const DataFrame& frame) {
  // Tested separately to log the sizes; expectedRawBytes would also give -1 here.
  if (frame.width < 0 || frame.height < 0) {
    LOG_WARNING("Dropping raw frame_id={} with a negative size {}x{}", frame.frame_id, frame.width, frame.height);
    return false;
  }
  const std::int64_t expected = expectedRawBytes(frame);
  // -1 never equals a buffer size, so frames whose product overflows are dropped too. For example,
  // 640x480 2-byte samples need 614400 bytes.
  if (expected != static_cast<std::int64_t>(frame.data.size())) {
    LOG_WARNING("Dropping inconsistent raw frame_id={}: {} bytes for {}x{} {} frame (expected {})", frame.frame_id,
                frame.data.size(), frame.width, frame.height, nubra::fnd::GetDataTypeStr2(frame.data_type), expected);
    return false;
  }
  return true;
}

LiveImagePtr Publisher::makeImage(const DataFramePtr& frame) const {
  LiveImageFields fields;
  fields.raw = encoding_ != LiveEncoding::Jpeg;
  fields.stretch = stretch_.mode;
  LiveImage::Bytes bytes;
  if (encoding_ == LiveEncoding::Raw) {
    if (!holdsItsSamples(*frame)) return nullptr;
    // The frame is never changed once queued, so the image shares its bytes.
    bytes = LiveImage::Bytes(frame, &frame->data);
    fields.width = frame->width;
    fields.height = frame->height;
  } else if (encoding_ == LiveEncoding::RawBinned) {
    if (!holdsItsSamples(*frame)) return nullptr;
    BinnedSamples binned = binSamples(
        *frame, binningFactor(frame->width, frame->height, config_.max_image_width, config_.max_image_height));
    fields.width = binned.width;
    fields.height = binned.height;
    fields.binning = binned.binning;
    bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(binned.data));
  } else {
    // The encoder writes the size of the encoded image into fields.width and fields.height.
    std::vector<std::uint8_t> jpeg = encodeFrameToJpeg(*frame, config_.quality, config_.max_image_width,
                                                       config_.max_image_height, stretch_, fields.width, fields.height);
    // An empty result means the frame is not published.
    if (jpeg.empty()) return nullptr;
    bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(jpeg));
  }
  return std::make_shared<const LiveImage>(frame, std::move(bytes), fields);
}

void Publisher::replaceLatestImage(LiveImagePtr image) {
  // Declared before the guard, it is destroyed after it, so freeing a large image does not hold up
  // readers waiting on the mutex.
  LiveImagePtr replaced;  // the old image is released after the lock
  std::lock_guard<std::mutex> lock(latest_image_mutex_);
  replaced = std::exchange(latest_image_, std::move(image));
}

LiveImagePtr Publisher::latestImage() {
  std::lock_guard<std::mutex> lock(latest_image_mutex_);
  return latest_image_;
}

SharedJsonAnswer Publisher::imageAnswer(const std::string& request) {
  const LiveImagePtr image = latestImage();
  if (!image) return {"{\"status\":\"ok\",\"message\":\"No frame available yet\"}", nullptr, 0};
  const auto since = sinceFrameId(request);
  // A client that already shows this frame gets only the unchanged answer, without the image text.
  if (since && *since == image->frame().frame_id) return {"{\"status\":\"ok\",\"changed\":false}", nullptr, 0};

  const std::int64_t start = common::TimeNow();
  LiveImage::Message text = image->text();  // built by the first that needs it, then shared
  LOG_DEBUG("[IMG] fid={} b64={:.1f}ms {}={}B", image->frame().frame_id,
            static_cast<double>(common::TimeNow() - start) / 1e6, image->fields().raw ? "raw" : "jpeg",
            image->byteCount());
  return {LiveImage::changedHead(), std::move(text), LiveImage::textTailOffset()};
}

WebSocketHandlers Publisher::streamHandlers(std::int32_t max_clients) {
  WebSocketHandlers handlers;
  handlers.onOpen = [this](const WebSocketPtr& connection) {
    LOG_INFO("WebSocket client connected");
    // A null connection is not added to the sender.
    if (connection) sender_.add(connection, wantsBinary(*connection));
  };
  handlers.onMessage = [](const WebSocketPtr&, const std::string& text) {
    LOG_DEBUG("WebSocket message: {}", text);  // clients send nothing the server acts on
  };
  handlers.onClose = [this](const WebSocketPtr& connection) {
    LOG_INFO("WebSocket client disconnected");
    sender_.remove(connection);
  };
  // Negative limits map to 0, the value that means no bound.
  handlers.max_connections = max_clients > 0 ? static_cast<std::size_t>(max_clients) : 0;
  return handlers;
}

std::int64_t Publisher::latestFrameId() {
  const LiveImagePtr image = latestImage();
  return image ? image->frame().frame_id : -1;
}

std::size_t Publisher::latestImageBytes() {
  const LiveImagePtr image = latestImage();
  // 0 before the first image.
  return image ? image->byteCount() : 0;
}

std::size_t Publisher::streamClientCount() { return sender_.clientCount(); }

}  // namespace vistar::server
