/*
 * Keeps acquisition figures in fixed-size ring windows and counters, all changed and read under
 * one mutex. The capture thread calls recordCapture for each frame and the publisher calls
 * recordPublish for each image. Each call first adds to the lifelong totals and then, only when
 * statistics are enabled, to the current run's windows and counters. reset() starts a new run by
 * replacing the counters and resizing the four windows to window_size, leaving the totals alone,
 * and markStopped() fixes the run's end time. json() and snapshot() read everything in one locked
 * pass, so the figures they return belong to the same moment.
 */
#include "acquisition/acquisition_statistics.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vistar/common/time_now.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {

void SlidingWindowStats::reset(std::int32_t window_size) {
  samples.assign(static_cast<std::size_t>(std::max(window_size, 1)), 0.0);  // a window holds at least one sample
  position = 0;
  count = 0;
}

void SlidingWindowStats::add(double value) {
  // A window that was never reset still accepts samples, as a one-sample window.
  if (samples.empty()) reset(1);
  const auto size = static_cast<std::int32_t>(samples.size());
  samples[static_cast<std::size_t>(position)] = value;
  // Wraps the write position, so once count reaches the size each new sample overwrites the
  // oldest; e.g. a size-3 window after a, b, c, d holds d, b, c with position 1.
  position = (position + 1) % size;
  if (count < size) ++count;
}

SlidingWindowStats::Summary SlidingWindowStats::compute() const {
  Summary s;
  // An empty window reports all zeros.
  if (count <= 0) return s;
  // Only the first count slots are read: before the ring fills these are exactly the written ones,
  // since writes start at slot 0, and afterwards every slot is valid, so their order does not
  // matter.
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
  // Sample standard deviation (divides by n - 1), left at 0 for a single sample; e.g. 10, 12, 14
  // ms gives mean 12, squares 8, 8 / 2 = 4, stddev 2.
  if (n > 1) {
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) squares += (samples[i] - s.mean) * (samples[i] - s.mean);
    s.stddev = std::sqrt(squares / static_cast<double>(n - 1));
  }
  return s;
}

AcquisitionStatistics::AcquisitionStatistics(const StatisticsConfig& config) : config_(config) { reset(); }

// Leaves totals_ untouched, so lifelong counters survive a new run; stop_time returns to 0, which
// json() reads as capture still running.
void AcquisitionStatistics::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  counters_ = Counters{};
  counters_.inter_frame.reset(config_.window_size);
  counters_.latency.reset(config_.window_size);
  counters_.publish_interval.reset(config_.window_size);
  counters_.encode_time.reset(config_.window_size);
  counters_.start_time = common::TimeNow();
}

void AcquisitionStatistics::markStopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  counters_.stop_time = common::TimeNow();
}

void AcquisitionStatistics::recordCapture(std::int64_t capture_time, std::int64_t queued_time, std::uint64_t bytes,
                                          bool dropped) {
  // Latency is the span from the frame's capture to its queueing, converted from nanoseconds, and
  // worked out before the lock is taken to keep the locked section short.
  const double latency_ms = static_cast<double>(queued_time - capture_time) / 1e6;
  std::lock_guard<std::mutex> lock(mutex_);
  totals_.frames_captured += 1;
  totals_.bytes_captured += bytes;
  if (dropped) totals_.frames_dropped_capture += 1;
  totals_.latency_sum_ms += latency_ms;
  // The totals above are counted even when statistics are disabled; the run's windows and counters
  // below are not.
  if (!config_.enabled) return;
  // The first frame of a run has no predecessor and adds no inter-frame sample, so N frames give N
  // - 1 intervals.
  if (counters_.has_last_capture) {
    counters_.inter_frame.add(static_cast<double>(capture_time - counters_.last_capture_time) / 1e6);
  }
  counters_.latency.add(latency_ms);
  counters_.last_capture_time = capture_time;
  counters_.has_last_capture = true;
  counters_.frames_total += 1;
  counters_.bytes_total += bytes;
  if (dropped) counters_.frames_dropped_capture += 1;
}

void AcquisitionStatistics::recordPublish(std::int64_t start_time, std::int64_t end_time, std::uint64_t bytes) {
  const double encode_ms = static_cast<double>(end_time - start_time) / 1e6;
  std::lock_guard<std::mutex> lock(mutex_);
  totals_.frames_published += 1;
  totals_.encode_sum_ms += encode_ms;
  if (!config_.enabled) return;
  counters_.encode_time.add(encode_ms);
  counters_.frames_published += 1;
  counters_.bytes_published += bytes;
  if (counters_.has_last_publish) {
    // The publish interval is measured between the starts of successive publishing passes, not
    // their ends.
    counters_.publish_interval.add(static_cast<double>(start_time - counters_.last_publish_start) / 1e6);
  }
  counters_.last_publish_start = start_time;
  counters_.has_last_publish = true;
}

void AcquisitionStatistics::recordRecordingDrop() {
  std::lock_guard<std::mutex> lock(mutex_);
  totals_.frames_dropped_recording += 1;
  if (!config_.enabled) return;
  counters_.frames_dropped_recording += 1;
}

std::uint64_t AcquisitionStatistics::framesPublished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_.frames_published;
}

std::uint64_t AcquisitionStatistics::framesDroppedRecording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_.frames_dropped_recording;
}

namespace {

std::vector<double> windowSamples(const SlidingWindowStats& window) {
  // A negative count is taken as empty; the valid samples are the leading count slots, the same
  // ones compute() reads.
  const auto valid = static_cast<std::ptrdiff_t>(std::max(window.count, 0));
  return std::vector<double>(window.samples.begin(), window.samples.begin() + valid);
}

}  // namespace

AcquisitionStatistics::Snapshot AcquisitionStatistics::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copies the totals and both windows under one lock, so they describe the same instant.
  return {totals_, windowSamples(counters_.latency), windowSamples(counters_.encode_time)};
}

namespace {

std::string summaryJson(const SlidingWindowStats& window) {
  const auto s = window.compute();
  return fmt::format("{{\"mean\":{:.3f},\"stddev\":{:.3f},\"min\":{:.3f},\"max\":{:.3f}}}", s.mean, s.stddev,
                     s.min, s.max);
}

// Turns a mean interval into a rate: 40 ms gives 25 per second, and an empty window (mean 0) gives
// 0 instead of a division by zero.
double ratePerSecond(double mean_interval_ms) { return mean_interval_ms > 0.0 ? 1000.0 / mean_interval_ms : 0.0; }

}  // namespace

std::string AcquisitionStatistics::json(bool acquiring, std::size_t queue_occupancy, std::int32_t queue_capacity,
                                        const std::string& capture_error) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Counters& c = counters_;
  std::string json =
      fmt::format("{{\"enabled\":{},\"acquiring\":{},\"window_size\":{}", config_.enabled, acquiring, config_.window_size);
  // The detailed figures appear only when statistics are enabled and this run has captured a
  // frame; otherwise the answer holds just enabled, acquiring, window_size and possibly
  // capture_error.
  if (config_.enabled && c.frames_total != 0) {
    // While capture runs the elapsed time keeps growing with the clock; after markStopped it stays
    // fixed at the stop time.
    const std::int64_t end = c.stop_time != 0 ? c.stop_time : common::TimeNow();
    const double elapsed_s = static_cast<double>(end - c.start_time) / 1e9;
    // Throughput is in MiB per second: 104857600 bytes over 10 s gives 10.000.
    const double throughput = elapsed_s > 0.0 ? static_cast<double>(c.bytes_total) / 1048576.0 / elapsed_s : 0.0;
    json += fmt::format(
        ",\"inter_frame_ms\":{},\"latency_ms\":{},\"actual_fps\":{:.3f},\"frames_total\":{},\"bytes_total\":{}"
        ",\"elapsed_s\":{:.3f},\"throughput_mbps\":{:.3f},\"frames_dropped_capture\":{}"
        ",\"frames_dropped_recording\":{},\"queue_occupancy\":{},\"queue_capacity\":{},\"window_samples\":{}",
        summaryJson(c.inter_frame), summaryJson(c.latency), ratePerSecond(c.inter_frame.compute().mean),
        c.frames_total, c.bytes_total, elapsed_s, throughput, c.frames_dropped_capture, c.frames_dropped_recording,
        queue_occupancy, queue_capacity, c.inter_frame.count);
    // The publish figures go in their own nested object and, like the capture figures, appear only
    // once a frame has been captured.
    json += fmt::format(
        ",\"publish\":{{\"fps\":{:.3f},\"interval_ms\":{},\"encode_ms\":{},\"frames_published\":{},\"bytes_total\":{}}}",
        ratePerSecond(c.publish_interval.compute().mean), summaryJson(c.publish_interval),
        summaryJson(c.encode_time), c.frames_published, c.bytes_published);
  }
  // Added whether or not statistics are enabled.
  if (!capture_error.empty()) json += ",\"capture_error\":" + jsonString(capture_error);
  // Every branch above leaves the object open; this closes it.
  return json + "}";
}

}  // namespace vistar::server
