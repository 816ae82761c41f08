// The publisher thread: the single consumer of the frame queue. Every frame goes to
// the recording hand-off in capture order; the newest frame of each wake-up becomes
// the latest image and is sent to the /stream clients, at most max_fps times a second.

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "live/live_image_message.hpp"
#include "live/stream_client.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/base64.hpp"
#include "vistar/server/camera_server.hpp"
#include "vistar/server/pixel_size.hpp"

namespace vistar::server {
namespace {

// Minimum gap between two "Recording buffer full" warnings. Drops that happen in between are
// counted and reported together.
constexpr double kRecordingWarningSeconds = 10.0;

// Sleeps until the monotonic time `until_ns`; sleep_for resumes after signals.
void sleepUntil(std::int64_t until_ns) {
  const std::int64_t now = common::TimeNow();
  // A deadline already past returns at once, so a late publisher does not sleep.
  if (until_ns > now) std::this_thread::sleep_for(std::chrono::nanoseconds(until_ns - now));
}

// width * height * bytes per pixel, or -1 when a dimension is negative or the
// product does not fit in 64 bits (such a frame can never match its buffer).
std::int64_t expectedRawBytes(const DataFrame& frame) {
  if (frame.width < 0 || frame.height < 0) return -1;
  const auto pixels = static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
  const auto bytes_per_pixel = static_cast<std::uint64_t>(bytesPerSample(frame.data_type));
  // The limit is divided instead of forming the product, so the check itself cannot overflow.
  if (pixels > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / bytes_per_pixel) return -1;
  return static_cast<std::int64_t>(pixels * bytes_per_pixel);
}

}  // namespace

// The flag is set before the thread starts, so the loop's first check sees true.
void CameraServer::startPublisher() {
  publisher_running_.store(true);
  publisher_thread_ = std::thread([this] { publishFrameLoop(); });
}

void CameraServer::stopPublisher() {
  publisher_running_.store(false);
  {
    std::lock_guard<std::mutex> lock(publish_mutex_);  // a publisher between check and wait cannot miss this
  }
  publish_cv_.notify_all();
  // Joining waits for the current publishing pass to finish, including its hand-off to recording.
  if (publisher_thread_.joinable()) publisher_thread_.join();
}

void CameraServer::publishFrameLoop() {
  nubra::fnd::SetThreadName("publisher");
  LOG_INFO("Publisher thread started");
  const WebInterfaceConfig& web = config_.web_interface;
  // Any compression value other than "raw" takes the JPEG path in storeLatestImage.
  const bool encode_raw = web.compression == "raw";
  const std::int32_t max_fps = web.max_fps;
  LOG_INFO("Publisher: quality={}, max={}x{}, max_fps={}", web.quality, web.max_image_width, web.max_image_height,
           max_fps);
  // The interval is truncated to whole microseconds. For example, max_fps 30 gives 1e6/30 = 33333
  // µs, so 33333000 ns. A max_fps of zero or less means no pacing.
  const std::int64_t interval_ns = max_fps > 0 ? static_cast<std::int64_t>(1e6 / max_fps) * 1000 : 0;
  // streamingEnabled() is read once, before the loop, and the same value serves every pass.
  const bool streaming = streamingEnabled();

  while (publisher_running_.load()) {
    // The pacing sleep comes before the wait, so frames that arrive during it collect in the queue
    // and are drained together, and only the newest is published.
    if (max_fps > 0) sleepUntil(next_publish_time_);
    {
      std::unique_lock<std::mutex> lock(publish_mutex_);
      // The predicate is tested under publish_mutex_, which stopPublisher also takes before
      // notifying, so a stop between the test and the wait is not lost.
      publish_cv_.wait(lock, [this] { return frame_queue_.GetSize() != 0 || !publisher_running_.load(); });
    }
    // Frames still queued at stop are neither published nor handed to recording.
    if (!publisher_running_.load()) break;

    // An exception ends only this pass, and the loop keeps running.
    try {
      publishNewestFrame(max_fps, interval_ns, encode_raw, streaming);
    } catch (const std::exception& e) {
      LOG_ERROR("[PUB] Publishing pass failed: {}", e.what());
    }
  }
  LOG_INFO("Publisher thread stopped");
}

void CameraServer::publishNewestFrame(std::int32_t max_fps, std::int64_t interval_ns, bool encode_raw,
                                      bool streaming) {
  // Drain: only the newest frame is published; older ones go straight to the recorder.
  DataFramePtr frame;
  DataFramePtr popped;
  // Each pop hands the frame held before it to recording, so recording gets every frame in queue
  // order while the newest is held back. popped is cleared after the move so every Pop starts from
  // an empty pointer.
  while (frame_queue_.Pop(popped)) {
    if (frame) handOffToRecording(frame);
    frame = std::move(popped);
    popped.reset();
  }
  // An empty drain leaves the pacing schedule unchanged.
  if (!frame) return;

  if (max_fps > 0) {
    const std::int64_t now = common::TimeNow();
    if (nubra::fnd::LogEnabled(nubra::fnd::kDebug)) {
      // dt is measured from the previous scheduled slot, which is next_publish_time_ minus one
      // interval.
      LOG_DEBUG("[PUB] fid={} dt={:.1f}ms q_remain={}", frame->frame_id,
                static_cast<double>(now - (next_publish_time_ - interval_ns)) / 1e6, frame_queue_.GetSize());
    }
    // The next slot is one interval after the previous slot, which keeps a steady rate. If that
    // slot has already passed, the schedule restarts one interval from now: with a 33 ms interval,
    // slot 100 ms and now 150 ms, 133 ms is past, so the next slot becomes 183 ms.
    next_publish_time_ += interval_ns;
    if (next_publish_time_ < now) next_publish_time_ = now + interval_ns;
  }

  const std::int64_t start = common::TimeNow();
  try {
    std::int64_t published_bytes = 0;
    // Statistics and streaming follow only a frame that was stored. A dropped or unencodable frame
    // still goes to recording below.
    if (storeLatestImage(frame, encode_raw, published_bytes)) {
      recordPublishStatistics(start, published_bytes);
      if (streaming) sendToStreamClients(encode_raw, published_bytes);
    }
  } catch (const std::exception& e) {
    LOG_ERROR("[PUB] frame_id={} not published: {}", frame->frame_id, e.what());
  }
  // The newest frame reaches recording after the older ones from the drain, which keeps capture
  // order. This runs even when publishing threw.
  handOffToRecording(frame);
}

bool CameraServer::storeLatestImage(const DataFramePtr& frame, bool encode_raw, std::int64_t& published_bytes) {
  if (encode_raw) {
    // This is checked before expectedRawBytes, which would only return -1, so the log can name the
    // negative size.
    if (frame->width < 0 || frame->height < 0) {
      LOG_WARNING("Dropping raw frame_id={} with a negative size {}x{}", frame->frame_id, frame->width, frame->height);
      return false;
    }
    const std::int64_t expected = expectedRawBytes(*frame);
    // A -1 never equals a buffer size, so overflowing sizes are dropped here too. For example, a
    // 640x480 frame at 2 bytes per sample needs 614400 bytes, and any other length is refused.
    if (expected != static_cast<std::int64_t>(frame->data.size())) {
      LOG_WARNING("Dropping inconsistent raw frame_id={}: {} bytes for {}x{} {} frame (expected {})", frame->frame_id,
                  frame->data.size(), frame->width, frame->height, nubra::fnd::GetDataTypeStr2(frame->data_type),
                  expected);
      return false;
    }
    std::vector<std::uint8_t> copy(frame->data);  // copied outside the lock; the old image is freed outside too
    {
      std::lock_guard<std::mutex> lock(latest_image_mutex_);
      latest_image_.bytes.swap(copy);
      // The frame is stored together with the bytes, so sendToStreamClients builds its message
      // from one consistent snapshot under the same mutex.
      latest_image_.frame = frame;
      latest_image_.width = frame->width;
      latest_image_.height = frame->height;
    }
    published_bytes = static_cast<std::int64_t>(frame->data.size());
    return true;
  }

  const WebInterfaceConfig& web = config_.web_interface;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> jpeg =
      encodeFrameToJpeg(*frame, web.quality, web.max_image_width, web.max_image_height, width, height);
  // An empty result means the encoding failed, and the previous latest image stays in place.
  if (jpeg.empty()) return false;
  published_bytes = static_cast<std::int64_t>(jpeg.size());
  {
    std::lock_guard<std::mutex> lock(latest_image_mutex_);
    latest_image_.bytes.swap(jpeg);
    latest_image_.frame = frame;
    // These are the sizes reported by the encoder, not the frame's own, since the JPEG may be
    // scaled to the configured maxima.
    latest_image_.width = width;
    latest_image_.height = height;
  }
  return true;
}

void CameraServer::recordPublishStatistics(std::int64_t start_time, std::int64_t published_bytes) {
  if (!config_.statistics.enabled) return;
  const std::int64_t now = common::TimeNow();
  std::lock_guard<std::mutex> lock(stats_mutex_);
  // Times are kept in milliseconds (nanosecond differences divided by 1e6). The encode time covers
  // all of storeLatestImage, whether a raw copy or a JPEG encoding.
  stats_.encode_time.add(static_cast<double>(now - start_time) / 1e6);
  stats_.frames_published += 1;
  stats_.bytes_published += static_cast<std::uint64_t>(published_bytes);
  // The first published frame has no predecessor, so intervals are recorded only from the second
  // frame on.
  if (stats_.has_last_publish) {
    stats_.publish_interval.add(static_cast<double>(start_time - stats_.last_publish_start) / 1e6);
  }
  stats_.last_publish_start = start_time;
  stats_.has_last_publish = true;
}

void CameraServer::sendToStreamClients(bool encode_raw, std::int64_t published_bytes) {
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    // With no listeners the function returns before the base64 encoding is done. A client added
    // after this check gets the next frame.
    if (stream_clients_.empty()) return;
  }
  StreamClient::Message message;
  DataFramePtr frame;
  std::int32_t width = 0;
  std::int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(latest_image_mutex_);
    frame = latest_image_.frame;
    width = latest_image_.width;
    height = latest_image_.height;
    // The base64 text and the message are built under latest_image_mutex_, so bytes, frame and
    // size belong together. One shared immutable message is offered to every client.
    const std::string image = base64Encode(latest_image_.bytes.data(), latest_image_.bytes.size());
    message = std::make_shared<const std::string>(
        liveImageMessage({width, height, frame.get(), encode_raw}, image, false));
  }

  std::vector<std::unique_ptr<StreamClient>> gone;  // destroyed after the client mutex is released
  std::size_t remaining = 0;
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    for (auto it = stream_clients_.begin(); it != stream_clients_.end();) {
      // Entries with a null key or client, and clients whose offer returns false, are moved out
      // and erased. erase returns the next iterator, so the walk continues without skipping any
      // entry.
      if (!it->first || !it->second || !it->second->offer(message)) {
        gone.push_back(std::move(it->second));
        it = stream_clients_.erase(it);
      } else {
        ++it;
      }
    }
    remaining = stream_clients_.size();
  }
  gone.clear();
  LOG_DEBUG("Published frame_id={} ({}x{}, {} bytes {}) to {} WS clients", frame->frame_id, width, height,
            published_bytes, encode_raw ? "raw" : "jpeg", remaining);
}

void CameraServer::handOffToRecording(const DataFramePtr& frame) {
  // No frames are kept while recording is inactive.
  if (!recording_active_.load()) return;
  // A configured buffer size below 1 is treated as 1, so the queue always takes at least the
  // newest frame.
  const std::int32_t capacity = std::max<std::int32_t>(recording_max_frames_buffer_.load(), 1);
  // When the queue is full, the oldest frame is dropped before the push, which favours the newest
  // frames.
  if (recording_queue_.GetSize() >= static_cast<std::size_t>(capacity)) {
    DataFramePtr oldest;
    if (recording_queue_.Pop(oldest)) {
      oldest.reset();
      recording_dropped_frames_.fetch_add(1);
      if (config_.statistics.enabled) {
        std::lock_guard<std::mutex> lock(stats_mutex_);
        stats_.frames_dropped_recording += 1;
      }
      // With silent skipping the counter still grows, but it is neither logged nor reset here.
      if (!recording_skip_silently_.load()) {
        const std::int64_t now = common::TimeNow();
        // Drops accumulate and are reported and reset at most once per 10 s window. For example,
        // 25 drops over 12.3 s give a single warning of 25 frames in 12.3 s.
        const double elapsed_s = static_cast<double>(now - last_recording_warning_time_) / 1e9;
        if (elapsed_s >= kRecordingWarningSeconds) {
          LOG_WARNING("Recording buffer full: {} frames dropped in the last {:.1f}s", recording_dropped_frames_.load(),
                      elapsed_s);
          recording_dropped_frames_.store(0);
          last_recording_warning_time_ = now;
        }
      }
    }
  }
  recording_queue_.Push(frame);
  {
    std::lock_guard<std::mutex> lock(recorder_mutex_);  // a recorder between check and wait cannot miss this
  }
  recorder_cv_.notify_one();
}

}  // namespace vistar::server
