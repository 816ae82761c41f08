#pragma once
// A frame queue with the condition its consumer waits on: the producer pushes and
// wakes, the consumer waits until frames are queued or it is told to stop. Wake-ups
// are signalled under the channel's mutex, so a consumer between its check and its
// wait never misses one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "vistar/common/queue.hpp"
#include "vistar/server/data_frame.hpp"

namespace vistar::server {

class FrameChannel {
 public:
  FrameChannel(std::string name, std::int32_t capacity) : queue_(std::move(name), capacity) {}
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  common::Queue<DataFramePtr>& queue() { return queue_; }
  std::size_t size() { return queue_.GetSize(); }

  // Wakes one waiting consumer (after a push).
  void notifyOne() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_one();
  }
  // Wakes every waiter (to make them look at their stop flags).
  void notifyAll() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
  }
  // Pushes the frames and wakes the consumer once, so it finds them all at one wake-up.
  template <typename Frames>
  void pushAll(const Frames& frames) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& frame : frames) queue_.Push(frame);
    }
    cv_.notify_one();
  }

  // Waits until a frame is queued or `stop()` is true.
  template <typename StopPredicate>
  void wait(StopPredicate stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return queue_.GetSize() != 0 || stop(); });
  }
  // The same, giving up at `deadline`; true when a frame is queued or `stop()` is true.
  template <typename StopPredicate, typename Clock, typename Duration>
  bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline, StopPredicate stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return queue_.GetSize() != 0 || stop(); });
  }

 private:
  common::Queue<DataFramePtr> queue_;
  std::mutex mutex_;  // orders wake-ups with the consumer's check
  std::condition_variable cv_;
};

}  // namespace vistar::server
