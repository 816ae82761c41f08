#pragma once
// The hand-off between the publisher and the recorder: while a recording is active,
// every frame the publisher takes is pushed onto the recording queue; when the queue
// is full, the oldest frame is dropped and counted.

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

  // Frames are taken from now on, at most `capacity` waiting (below 1 counts as 1);
  // the drop counter starts again from 0.
  void open(std::int32_t capacity, bool skip_silently);
  // No more frames are taken.
  void close();
  bool isOpen() const { return active_.load(); }

  // Publisher thread: queues the frame while the hand-off is open.
  void offer(const DataFramePtr& frame);

  // The recorder's side: the queue and its wake-ups.
  FrameChannel& channel() { return channel_; }
  // Frames dropped since the last "buffer full" warning (or since open()).
  std::int32_t droppedFrames() const { return dropped_.load(); }
  // Moves the time of the last "buffer full" warning back by `seconds` (for tests).
  void backdateWarning(double seconds);

 private:
  FrameChannel channel_;
  AcquisitionStatistics& statistics_;
  std::atomic<bool> active_{false};
  std::atomic<std::int32_t> capacity_;
  std::atomic<bool> skip_silently_;
  std::atomic<std::int32_t> dropped_{0};
  std::atomic<std::int64_t> last_warning_time_;  // monotonic ns
};

}  // namespace vistar::server
