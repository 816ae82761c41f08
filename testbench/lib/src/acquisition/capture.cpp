/*
 * Runs the camera capture loop on its own thread, together with the start, stop and join steps
 * that manage it, each taking the caller's control lock. start() allocates the receive buffer and
 * frame pool, then moves them and the camera into the thread, which owns them until run() returns.
 * Each received frame is copied into a pooled record, offered to the recording hand-off, pushed
 * onto the live-view queue (replacing the oldest when the queue is full) and counted in the
 * statistics. When no frame is ready the loop paces its polling from the last inter-frame
 * interval. It ends on a stop request, when the camera reports its acquisition over, or on a
 * camera exception, whose message is kept for captureError().
 */
#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "acquisition/capture.hpp"

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/frame_channel.hpp"
#include "acquisition/frame_pool.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "recording/recording_hand_off.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/camera_controller.hpp"
#include "vistar/server/pixel_size.hpp"

namespace vistar::server {
namespace {

// Frames larger than this are dropped in run(), not truncated.
constexpr std::size_t kReceiveBufferBytes = 33554432;  // 32 MiB, reused for every frame
// Queue-full warnings are grouped so that at most one is logged per 10 s window, and only when
// skip_silently is false.
constexpr double kDropReportSeconds = 10.0;

void sleepOneMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The frame record of one received frame: its bytes copied out of the receive buffer
// into a recycled record, and every FrameInfo field copied.
DataFramePtr makeFrame(FramePool& pool, const std::vector<unsigned char>& buffer, std::int64_t byte_count,
                       const common::FrameInfo& info, std::int64_t received_unix_ns) {
  // The pool supplies a recycled record holding a copy of the first byte_count bytes, so the
  // receive buffer can be refilled for the next frame at once.
  DataFramePtr frame = pool.acquire(buffer.data(), static_cast<std::size_t>(byte_count));
  frame->aux0 = info.aux0;
  frame->aux1 = info.aux1;
  frame->width = info.width;
  frame->height = info.height;
  frame->frame_id = info.frame_id;
  frame->camera_timestamp = static_cast<std::int64_t>(info.timestamp);
  frame->expo_time = info.expo_time;
  frame->data_type = info.data_type;
  frame->data_size = static_cast<std::int64_t>(info.data_size);
  frame->metadata = info.metadata;
  frame->received_unix_ns = received_unix_ns;
  return frame;
}

// Idle frame records kept for reuse: enough for a full frame queue to turn over.
std::size_t framePoolSize(std::int32_t frame_queue_size) {
  // Clamps the queue size to 0..62 and adds two: a queue of 10 keeps 12 idle records, 100 keeps
  // 64, and a negative size keeps 2.
  return static_cast<std::size_t>(std::clamp(frame_queue_size, 0, 62)) + 2;
}

}  // namespace

struct Capture::Buffers {
  // Allocated in start() on the caller's thread, so an out-of-memory failure is reported there as
  // a runtime_error instead of ending the capture thread.
  explicit Buffers(std::int32_t frame_queue_size) : receive(kReceiveBufferBytes, 0), pool(framePoolSize(frame_queue_size)) {}
  std::vector<unsigned char> receive;  // 32 MiB, reused for every frame
  FramePool pool;
};

Capture::Capture(const AcquisitionConfig& config, FrameChannel& frames, RecordingHandOff& recording,
                 AcquisitionStatistics& statistics)
    : config_(config), frames_(frames), recording_(recording), statistics_(statistics) {}

Capture::~Capture() {
  // Clearing running_ lets the loop end at its next check; the join then waits under a freshly
  // taken control lock.
  running_.store(false);
  join(lockControl());
}

void Capture::start(const ControlLock& lock, std::shared_ptr<CameraController> camera) {
  LOG_DEBUG("[ACQ] startCapture called (capture_running={})", running_.load());
  // A second start while capture runs does nothing, and the running thread keeps its camera.
  if (running_.load()) return;
  if (stopping_) {
    LOG_WARNING("[ACQ] startCapture refused: the server is stopping");
    return;
  }
  if (thread_.joinable()) LOG_DEBUG("[ACQ] startCapture: joining stale capture thread");
  // A thread that ended by itself (camera error or acquisition over) is still joinable, and
  // assigning a new std::thread over a joinable one would terminate the process.
  join(lock);
  // Frames left from the previous run are discarded so the live view does not show them.
  frames_.queue().Clear();
  {
    std::lock_guard<std::mutex> error_lock(error_mutex_);
    error_.clear();
  }
  try {
    statistics_.reset();
    auto buffers = std::make_unique<Buffers>(config_.frame_queue_size);
    // Set before the thread exists so the loop's first check sees it true; each failure path
    // clears it again, so nothing is left marked running.
    running_.store(true);
    // The thread takes ownership of the camera and buffers, which are released when run() returns.
    thread_ = std::thread([this, camera = std::move(camera), buffers = std::move(buffers)]() mutable {
      run(std::move(camera), std::move(buffers));
    });
  } catch (const std::bad_alloc&) {
    running_.store(false);
    throw std::runtime_error("Cannot start capture: not enough memory for the receive buffer and statistics");
  } catch (const std::system_error& e) {
    running_.store(false);
    throw std::runtime_error(std::string("Cannot start the capture thread: ") + e.what());
  }
  LOG_DEBUG("[ACQ] startCapture: capture thread launched");
}

void Capture::stop(const ControlLock& lock) {
  LOG_DEBUG("[ACQ] stopCapture called (capture_running={})", running_.load());
  if (!running_.load()) {
    join(lock);  // a loop that ended by itself is joined here, never left behind
    return;
  }
  requestStop(lock);
  join(lock);
  LOG_DEBUG("[ACQ] stopCapture: capture thread joined");
}

void Capture::requestStop(const ControlLock&) {
  running_.store(false);
  {
    // Taking and releasing wake_mutex_ before notifying means a pauseUntil waiter has either
    // already begun waiting and gets the notification, or will check its predicate afterwards and
    // see running_ false, so the wake-up cannot be lost.
    std::lock_guard<std::mutex> wake_lock(wake_mutex_);
  }
  wake_.notify_all();
  // Also wakes consumers waiting on the frame channel so they can see the stop.
  frames_.notifyAll();
}

std::string Capture::captureError() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return error_;
}

void Capture::pauseUntil(std::int64_t until_ns) {
  const std::int64_t left = until_ns - common::TimeNow();
  // A deadline already past returns at once without locking.
  if (left <= 0) return;
  std::unique_lock<std::mutex> lock(wake_mutex_);
  // Returns early as soon as running_ is false, which requestStop signals through wake_.
  wake_.wait_for(lock, std::chrono::nanoseconds(left), [this] { return !running_.load(); });
}

void Capture::endByCameraError(CameraController& camera, const std::string& message) {
  LOG_ERROR("[ACQ] Capture stopped by a camera error: {}", message);
  {
    std::lock_guard<std::mutex> lock(error_mutex_);
    // Stored before running_ is cleared, so a caller that sees capture stopped can already read
    // the error.
    error_ = message;
  }
  running_.store(false);
  // Failures of stopAcquisition are only logged: this runs inside the loop's exception handlers,
  // and an exception escaping the thread function would terminate the process.
  try {
    camera.stopAcquisition();
  } catch (const std::exception& e) {
    LOG_WARNING("[ACQ] Stopping the camera's acquisition after the error failed: {}", e.what());
  } catch (...) {
    LOG_WARNING("[ACQ] Stopping the camera's acquisition after the error failed");
  }
}

void Capture::join(const ControlLock&) {
  if (thread_.joinable()) thread_.join();
}

bool Capture::acquisitionEnded(const CameraController& camera) const {
  // State 0 is taken as acquisition stopped; any other value means it continues.
  if (camera.getAcquisitionState().state != 0) return false;
  // A write that stops and restarts acquisition is under way: keep waiting for frames.
  if (pauses_.load() > 0) return false;
  // The pause may have ended (and acquisition restarted) since the first look.
  return camera.getAcquisitionState().state == 0;
}

void Capture::run(std::shared_ptr<CameraController> camera, std::unique_ptr<Buffers> buffers) {
  nubra::fnd::SetThreadName("capture");
  LOG_INFO("Capture thread started");
  std::vector<unsigned char>& buffer = buffers->receive;
  FramePool& pool = buffers->pool;
  const bool skip_silently = config_.skip_silently;
  common::FrameInfo info;
  std::int64_t drop_window_start = common::TimeNow();
  std::int64_t drop_count = 0;
  std::int64_t last_frame_time = 0;
  bool has_last_frame = false;
  std::int64_t last_interval_us = -1;  // unknown until two frames arrived

  try {
    while (running_.load() && camera) {
      bool received = false;
      camera->receiveFrame(received, buffer, info);
      if (!received) {
        const std::int64_t now = common::TimeNow();
        // With no known interval yet, the loop polls every millisecond.
        if (last_interval_us <= 0) {
          sleepOneMillisecond();
        } else {
          // Waits quietly until 80% of the last interval has passed since the previous frame: a
          // 40000 us interval gives a 32 ms budget, so a frame due at 40 ms is polled for from 32
          // ms on.
          const std::int64_t budget_ns = (last_interval_us * 4 / 5) * 1000;
          if (now - last_frame_time < budget_ns) {
            pauseUntil(last_frame_time + budget_ns);
          } else {
            // Past the budget the frame is due, so polling goes back to every millisecond.
            sleepOneMillisecond();
          }
        }
        continue;
      }

      const std::int64_t capture_time = common::TimeNow();
      const std::int64_t received_unix_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count();
      // Interval between the capture times of this frame and the previous one, in microseconds.
      if (has_last_frame) last_interval_us = (capture_time - last_frame_time) / 1000;

      // A zero data_size from the camera falls back to the size worked out from width, height and
      // data type.
      const std::int64_t byte_count = info.data_size != 0 ? static_cast<std::int64_t>(info.data_size)
                                                           : frameByteCount(info.width, info.height, info.data_type);
      // A size that is negative or larger than the receive buffer cannot be copied: the frame is
      // counted as a capture drop by the recording hand-off and kept out of the queue and the
      // statistics.
      if (byte_count < 0 || static_cast<std::uint64_t>(byte_count) > buffer.size()) {
        LOG_WARNING("[ACQ] Dropping frame_id={}: {} bytes do not fit the {}-byte receive buffer", info.frame_id,
                    byte_count, buffer.size());
        recording_.countCaptureDrop();
      } else {
        DataFramePtr frame = makeFrame(pool, buffer, byte_count, info, received_unix_ns);
        // The recording takes its frame before any live-view work can hold it up.
        recording_.offer(frame);

        // A capacity below 1 is raised to 1; dropped is true when this push pushed out the oldest
        // queued frame.
        const bool dropped = frames_.queue().PushReplacingOldest(
            frame, static_cast<std::size_t>(std::max(config_.frame_queue_size, 1)));
        if (dropped) {
          // Counted even when skip_silently is set, but only reported when it is not.
          ++drop_count;
          if (!skip_silently) {
            const double elapsed_s = static_cast<double>(common::TimeNow() - drop_window_start) / 1e9;
            // A warning is logged only for a drop that comes at least 10 s after the window began;
            // the drops in between are added into that one message.
            if (elapsed_s >= kDropReportSeconds) {
              LOG_WARNING("Frame queue full: {} frames dropped in the last {:.1f}s", drop_count, elapsed_s);
              drop_count = 0;
              drop_window_start = common::TimeNow();
            }
          }
        }

        // Wakes one waiting live-view consumer for the newly queued frame.
        frames_.notifyOne();

        // The queued time is taken after the recording offer and the queue push, so the latency
        // covers both.
        statistics_.recordCapture(capture_time, common::TimeNow(), static_cast<std::uint64_t>(byte_count), dropped);
        LOG_DEBUG("Captured frame_id={}, {}x{}, {} bytes", frame->frame_id, frame->width, frame->height, byte_count);
      }

      // Checked only after a frame has been handled, so the frame that arrives as acquisition ends
      // is still delivered.
      if (acquisitionEnded(*camera)) {
        LOG_DEBUG("[ACQ] Adapter acquisition stopped — exiting capture loop");
        running_.store(false);
        break;
      }
      // Updated only after the checks, so the next interval and the pacing budget start from this
      // frame's capture time.
      last_frame_time = capture_time;
      has_last_frame = true;
    }
  } catch (const std::exception& e) {
    // A camera exception ends the loop; the loop condition ensures camera is not null here.
    endByCameraError(*camera, e.what());
  } catch (...) {
    endByCameraError(*camera, "unknown camera error");
  }

  // Fixes the elapsed time in the statistics however the loop ended.
  statistics_.markStopped();
  // Reports the drops of the last window, which no warning has covered yet.
  if (!skip_silently && drop_count != 0) {
    LOG_WARNING("Frame queue: {} frames dropped before capture stopped", drop_count);
  }
  LOG_DEBUG("[ACQ] Capture thread stopped (capture_running={})", running_.load());
}

}  // namespace vistar::server
