#pragma once
// Capture and publishing statistics behind one lock: the capture thread records each
// frame, the publisher each published image, the recording hand-off each dropped
// frame, and /statistics/current reads them all at once. Beside the figures of the
// current run (emptied by reset() and by each capture start), running totals count
// from the server's creation on, for monitoring tools that expect counters only to grow.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vistar/server/server_config.hpp"
#include "vistar/server/sliding_window_stats.hpp"

namespace vistar::server {

class AcquisitionStatistics {
 public:
  explicit AcquisitionStatistics(const StatisticsConfig& config);

  bool enabled() const { return config_.enabled; }
  // Empties every window and counter; the elapsed time counts from now.
  void reset();
  // Capture has ended: the elapsed time (and so the throughput) stays as it is now.
  void markStopped();
  // One captured frame: when it was taken, how many bytes, and whether it pushed an
  // older frame out of the full frame queue. Nothing when statistics are disabled.
  void recordCapture(std::int64_t capture_time, std::int64_t queued_time, std::uint64_t bytes, bool dropped);
  // One published image: when its pass began, when it ended, and its size.
  void recordPublish(std::int64_t start_time, std::int64_t end_time, std::uint64_t bytes);
  void recordRecordingDrop();

  std::uint64_t framesPublished() const;
  std::uint64_t framesDroppedRecording() const;

  // Counts since the server was made: never reset, and kept also while statistics are
  // disabled (the windows then stay empty).
  struct Totals {
    std::uint64_t frames_captured = 0;
    std::uint64_t bytes_captured = 0;
    std::uint64_t frames_dropped_capture = 0;
    std::uint64_t frames_dropped_recording = 0;
    std::uint64_t frames_published = 0;
    double latency_sum_ms = 0.0;  // over every captured frame
    double encode_sum_ms = 0.0;   // over every published image
  };
  // The totals with the samples of the latency and encode-time windows (milliseconds,
  // in no particular order), read at once.
  struct Snapshot {
    Totals totals;
    std::vector<double> latency_window_ms;
    std::vector<double> encode_window_ms;
  };
  Snapshot snapshot() const;

  // The /statistics/current answer; a non-empty `capture_error` (the camera error that
  // ended the last capture) is its last member.
  std::string json(bool acquiring, std::size_t queue_occupancy, std::int32_t queue_capacity,
                   const std::string& capture_error = "") const;

 private:
  struct Counters {
    SlidingWindowStats inter_frame;
    SlidingWindowStats latency;
    SlidingWindowStats publish_interval;
    SlidingWindowStats encode_time;
    std::uint64_t frames_total = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t frames_dropped_capture = 0;
    std::uint64_t frames_dropped_recording = 0;
    std::int64_t start_time = 0;  // monotonic ns
    std::int64_t stop_time = 0;   // monotonic ns when capture ended; 0 while it runs
    std::int64_t last_capture_time = 0;
    bool has_last_capture = false;
    std::uint64_t frames_published = 0;
    std::uint64_t bytes_published = 0;
    std::int64_t last_publish_start = 0;
    bool has_last_publish = false;
  };

  const StatisticsConfig config_;
  mutable std::mutex mutex_;  // guards counters_ and totals_
  Counters counters_;
  Totals totals_;
};

}  // namespace vistar::server
