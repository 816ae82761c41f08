/*
 * Keeps fixed-size sliding windows of frame timing samples and reports them as JSON.
 * resetStatistics clears every counter and window under stats_mutex_ and sizes the windows from
 * the configured window size; add records one sample into a ring; compute derives mean, sample
 * standard deviation, min and max over the samples held. statisticsJson takes the same mutex, so a
 * report never sees a half-reset state.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vistar/common/time_now.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {

void CameraServer::SlidingWindowStats::reset(std::int32_t window_size) {
  samples.assign(static_cast<std::size_t>(std::max(window_size, 1)), 0.0);  // a window holds at least one sample
  position = 0;
  count = 0;
}

void CameraServer::SlidingWindowStats::add(double value) {
  // A window that was never reset works as a one-sample window instead of indexing an empty
  // vector.
  if (samples.empty()) reset(1);
  const auto size = static_cast<std::int32_t>(samples.size());
  samples[static_cast<std::size_t>(position)] = value;
  // The ring wraps: with size 3, after three adds position is back at 0 and count stays at 3, so
  // the fourth add overwrites the oldest sample.
  position = (position + 1) % size;
  if (count < size) ++count;
}

CameraServer::SlidingWindowStats::Summary CameraServer::SlidingWindowStats::compute() const {
  Summary s;
  // An empty window reports the default Summary.
  if (count <= 0) return s;
  // Until the ring is full the filled slots are exactly 0..count-1, because position starts at 0
  // after reset; once full, every slot is used. Slot order does not matter for these figures.
  const auto n = static_cast<std::size_t>(count);
  double sum = 0.0;
  s.min = samples[0];
  s.max = samples[0];
  for (std::size_t i = 0; i < n; ++i) {
    sum += samples[i];
    s.min = std::min(s.min, samples[i]);
    s.max = std::max(s.max, samples[i]);
  }
  s.mean = sum / static_cast<double>(n);
  // One sample has no spread, so stddev keeps its default; with n > 1 the divisor is n − 1.
  if (n > 1) {
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) squares += (samples[i] - s.mean) * (samples[i] - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(n - 1));
  }
  return s;
}

void CameraServer::resetStatistics() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  // reset clamps this size to at least 1.
  const std::int32_t size = config_.statistics.window_size;
  stats_ = Statistics{};
  stats_.inter_frame.reset(size);
  stats_.latency.reset(size);
  stats_.publish_interval.reset(size);
  stats_.encode_time.reset(size);
  stats_.start_time = common::TimeNow();
}

namespace {

std::string summaryJson(const CameraServer::SlidingWindowStats& window) {
  const auto s = window.compute();
  return fmt::format("{{\"mean\":{:.3f},\"stddev\":{:.3f},\"min\":{:.3f},\"max\":{:.3f}}}", s.mean, s.stddev,
                     s.min, s.max);
}

// Turns a mean interval into a rate: 40 ms gives 25 per second; a zero or negative interval gives
// 0.
double ratePerSecond(double mean_interval_ms) { return mean_interval_ms > 0.0 ? 1000.0 / mean_interval_ms : 0.0; }

}  // namespace

std::string CameraServer::statisticsJson() {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  std::string json = fmt::format("{{\"enabled\":{},\"acquiring\":{},\"window_size\":{}", config_.statistics.enabled,
                                 capture_running_.load(), config_.statistics.window_size);
  // The timing figures are added only while statistics are enabled and at least one frame was
  // counted; otherwise the answer holds just the three leading members.
  if (config_.statistics.enabled && stats_.frames_total != 0) {
    const double elapsed_s = static_cast<double>(common::TimeNow() - stats_.start_time) / 1e9;
    // Bytes divided by 1048576 and by the elapsed seconds give mebibytes per second.
    const double throughput = elapsed_s > 0.0 ? static_cast<double>(stats_.bytes_total) / 1048576.0 / elapsed_s : 0.0;
    json += fmt::format(
        ",\"inter_frame_ms\":{},\"latency_ms\":{},\"actual_fps\":{:.3f},\"frames_total\":{},\"bytes_total\":{}"
        ",\"elapsed_s\":{:.3f},\"throughput_mbps\":{:.3f},\"frames_dropped_capture\":{}"
        ",\"frames_dropped_recording\":{},\"queue_occupancy\":{},\"queue_capacity\":{},\"window_samples\":{}",
        summaryJson(stats_.inter_frame), summaryJson(stats_.latency),
        ratePerSecond(stats_.inter_frame.compute().mean), stats_.frames_total, stats_.bytes_total, elapsed_s,
        throughput, stats_.frames_dropped_capture, stats_.frames_dropped_recording, frame_queue_.GetSize(),
        config_.acquisition.frame_queue_size, stats_.inter_frame.count);
    json += fmt::format(
        ",\"publish\":{{\"fps\":{:.3f},\"interval_ms\":{},\"encode_ms\":{},\"frames_published\":{},\"bytes_total\":{}}}",
        ratePerSecond(stats_.publish_interval.compute().mean), summaryJson(stats_.publish_interval),
        summaryJson(stats_.encode_time), stats_.frames_published, stats_.bytes_published);
  }
  // Closes the object opened by the first format call.
  return json + "}";
}

}  // namespace vistar::server
