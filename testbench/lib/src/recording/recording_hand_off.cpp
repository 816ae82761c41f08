/*
 * Passes frames from the capture thread to the recorder's queue while a session is open. Settings
 * and counters are atomics, so open, close and offer need no lock between threads. open resets the
 * limits and counters. offer counts frame-id gaps, pushes the frame (replacing the oldest one
 * beyond the limit) and wakes the recorder. Drops are logged at most once per kWarningSeconds
 * unless silenced.
 */
#include "recording/recording_hand_off.hpp"

#include <algorithm>

#include "acquisition/acquisition_statistics.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/common/time_now.hpp"

namespace vistar::server {
namespace {

constexpr double kWarningSeconds = 10.0;

}  // namespace

// active_ starts false, so offer ignores frames until open() is called.
RecordingHandOff::RecordingHandOff(std::int32_t capacity, bool skip_silently, AcquisitionStatistics& statistics)
    : channel_("recording_queue", -1),  // unbounded itself: offer() enforces the session's capacity
      statistics_(statistics),
      capacity_(capacity),
      skip_silently_(skip_silently),
      last_warning_time_(common::TimeNow()) {}

void RecordingHandOff::open(std::int32_t capacity, bool skip_silently, std::uint64_t max_buffer_bytes) {
  capacity_.store(capacity);
  max_buffer_bytes_.store(max_buffer_bytes);
  skip_silently_.store(skip_silently);
  dropped_.store(0);
  capture_drops_.store(0);
  // With -1, the first frame of a new session is not compared against the previous session's ids.
  last_frame_id_.store(-1);
  // active_ is stored last, so the new limits are already in place once offer starts taking
  // frames.
  active_.store(true);
}

void RecordingHandOff::close() { active_.store(false); }

void RecordingHandOff::backdateWarning(double seconds) {
  // Moving the time back by at least kWarningSeconds makes the next drop log a warning at once.
  last_warning_time_.fetch_sub(static_cast<std::int64_t>(seconds * 1e9));
}

std::size_t RecordingHandOff::queueLimit(const DataFrame& frame) const {
  const std::int32_t capacity = capacity_.load();
  if (capacity >= 1) return static_cast<std::size_t>(capacity);
  // Example: capacity 0, a 4 GiB budget and 8 MiB frames give 512 frames; an empty frame counts as
  // one byte, and the limit never falls below 1.
  const std::uint64_t frame_bytes = std::max<std::uint64_t>(frame.data.size(), 1);
  return static_cast<std::size_t>(std::max<std::uint64_t>(max_buffer_bytes_.load() / frame_bytes, 1));
}

void RecordingHandOff::countCaptureDrop() {
  if (active_.load()) capture_drops_.fetch_add(1);
}

void RecordingHandOff::offer(const DataFramePtr& frame) {
  if (!active_.load()) return;
  const std::int64_t previous = last_frame_id_.exchange(frame->frame_id);
  // Example: previous id 10 and new id 14 add 3 capture drops; an id not above previous + 1 adds
  // none.
  if (previous >= 0 && frame->frame_id > previous + 1) capture_drops_.fetch_add(frame->frame_id - previous - 1);

  // A true result is counted as a dropped frame.
  if (channel_.queue().PushReplacingOldest(frame, queueLimit(*frame))) {
    dropped_.fetch_add(1);
    statistics_.recordRecordingDrop();
    if (!skip_silently_.load()) {
      const std::int64_t now = common::TimeNow();
      const double elapsed_s = static_cast<double>(now - last_warning_time_.load()) / 1e9;
      if (elapsed_s >= kWarningSeconds) {
        LOG_WARNING("Recording buffer full: {} frames dropped in the last {:.1f}s", dropped_.load(), elapsed_s);
        // The counter restarts after each warning, so each message gives the drops since the last
        // one.
        dropped_.store(0);
        last_warning_time_.store(now);
      }
    }
  }
  // The recorder is woken for every frame offered, whether or not one was dropped.
  channel_.notifyOne();
}

}  // namespace vistar::server
