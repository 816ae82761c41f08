#pragma once
// A bounded FIFO that never blocks and never refuses an item: when full, the oldest
// item makes room for the new one. Losses are logged at most once per interval.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "nubra/fnd/log.hpp"
#include "nubra/fnd/scoped_tracer.hpp"
#include "vistar/common/time_now.hpp"

namespace vistar::common {

template <typename T>
class Queue final {
 public:
  Queue(std::string name, std::int32_t capacity)
      : name_(std::move(name)), capacity_(capacity), last_report_time_(TimeNow()) {}

  const std::string& name() const { return name_; }
  std::int32_t capacity() const { return capacity_; }

  virtual std::size_t GetSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  // Removes every item; they are destroyed after the lock is released.
  virtual void Clear() {
    NUBRA_TRACE_SCOPE();
    std::deque<T> removed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      removed.swap(items_);
    }
  }

  virtual void Push(T item) {
    NUBRA_TRACE_SCOPE();
    std::lock_guard<std::mutex> lock(mutex_);  // one lock for the check and the insert
    // A negative capacity reads as a huge unsigned one: never full. A capacity of 0
    // keeps at most the newest item.
    if (items_.size() >= static_cast<std::uint32_t>(capacity_) && !items_.empty()) {
      ++drop_count_;
      const std::int64_t now = TimeNow();
      if (static_cast<double>(now - last_report_time_) > 1e9 * report_interval_) {
        LOG_WARNING("Queue full; first item lost; has occurred {} times in last {}us", drop_count_,
                    static_cast<std::int64_t>(report_interval_ * 1e6));
        last_report_time_ = now;
        drop_count_ = 0;
      }
      items_.pop_front();
    }
    items_.push_back(std::move(item));
  }

  // Appends `item`; when `limit` items (at least one) are already queued, the oldest is
  // removed first, silently. True when an item was removed. Check and change happen under
  // one lock, so an item is never dropped while a consumer makes room.
  bool PushReplacingOldest(T item, std::size_t limit) {
    std::deque<T> removed;  // destroyed after the lock is released
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (items_.size() >= std::max<std::size_t>(limit, 1)) {
        removed.push_back(std::move(items_.front()));
        items_.pop_front();
      }
      items_.push_back(std::move(item));
    }
    return !removed.empty();
  }

  // Moves the oldest item into `out`; false (and `out` untouched) when empty.
  virtual bool Pop(T& out) {
    NUBRA_TRACE_SCOPE();
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }

  // Removes the oldest item, if any.
  virtual void Pop() {
    NUBRA_TRACE_SCOPE();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!items_.empty()) items_.pop_front();
  }

  // Items dropped since the last report (for tests and diagnostics).
  std::int32_t GetDropCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return drop_count_;
  }

 private:
  std::string name_;
  std::int32_t capacity_;
  std::deque<T> items_;
  std::int64_t last_report_time_;
  std::int32_t drop_count_ = 0;
  std::mutex mutex_;
  double report_interval_ = 10.0;  // seconds
};

}  // namespace vistar::common
