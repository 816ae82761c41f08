#pragma once
// The hand-off between the capture thread and the recorder: while a recording is
// active, every frame the capture thread receives is pushed onto the recording queue,
// before any live-view work; when the queue is full, the oldest frame is dropped and
// counted. Frames lost before the hand-off (gaps in the camera's frame ids, frames the
// capture could not take) are counted apart, as capture drops.

#include <atomic>
#include <cstdint>

#include "acquisition/frame_channel.hpp"

namespace vistar::server {

class AcquisitionStatistics;

class RecordingHandOff {
 public:
  RecordingHandOff(std::int32_t capacity, bool skip_silently, AcquisitionStatistics& statistics);
  RecordingHandOff(const RecordingHandOff&) = delete;
  RecordingHandOff& operator=(const RecordingHandOff&) = delete;

  // Frames are taken from now on, at most `capacity` waiting; a capacity of 0 or less
  // bounds the queue by `max_buffer_bytes` of frames instead (the count that many bytes
  // of the offered frame's size hold, at least 1). The drop counters start again from 0.
  void open(std::int32_t capacity, bool skip_silently, std::uint64_t max_buffer_bytes = kDefaultMaxBufferBytes);
  // No more frames are taken.
  void close();
  bool isOpen() const { return active_.load(); }

  // Capture thread: queues the frame while the hand-off is open, and counts the frame
  // ids missing between it and the previous frame as capture drops. An id that does not
  // increase (the camera started counting again) counts nothing.
  void offer(const DataFramePtr& frame);
  // Capture thread: a frame received but not taken (it did not fit); counted while open.
  void countCaptureDrop();

  // The recorder's side: the queue and its wake-ups.
  FrameChannel& channel() { return channel_; }
  // Frames dropped since the last "buffer full" warning (or since open()).
  std::int32_t droppedFrames() const { return dropped_.load(); }
  // Frames lost at capture since open().
  std::int64_t captureDrops() const { return capture_drops_.load(); }
  // Moves the time of the last "buffer full" warning back by `seconds` (for tests).
  void backdateWarning(double seconds);

  static constexpr std::uint64_t kDefaultMaxBufferBytes = 4096ull * 1048576ull;

 private:
  std::size_t queueLimit(const DataFrame& frame) const;

  FrameChannel channel_;
  AcquisitionStatistics& statistics_;
  std::atomic<bool> active_{false};
  std::atomic<std::int32_t> capacity_;
  std::atomic<std::uint64_t> max_buffer_bytes_{kDefaultMaxBufferBytes};
  std::atomic<bool> skip_silently_;
  std::atomic<std::int32_t> dropped_{0};
  std::atomic<std::int64_t> capture_drops_{0};
  std::atomic<std::int64_t> last_frame_id_{-1};  // of the last frame offered while open; -1 before the first
  std::atomic<std::int64_t> last_warning_time_;  // monotonic ns
};

}  // namespace vistar::server
