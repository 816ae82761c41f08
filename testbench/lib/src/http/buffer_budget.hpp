#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace vistar::server::http {

// The bytes that request bodies being read and answers not yet sent may hold together.
// A body is admitted only when it fits; an answer is always taken in (it exists already)
// but the next handler waits until the budget has room again, so that slow readers of
// large answers cannot pile them up without bound.
class BufferBudget {
 public:
  explicit BufferBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` when they fit within the limit; false (nothing taken) otherwise.
  bool tryTake(std::size_t bytes);
  // Takes `bytes` whether they fit or not.
  void take(std::size_t bytes);
  void give(std::size_t bytes);
  // Runs `task` at once when the budget has room, else when bytes are given back.
  void whenRoom(std::function<void()> task);
  // Drops the tasks still waiting (the server is stopping).
  void dropWaiting();
  std::size_t used();

 private:
  std::mutex mutex_;
  const std::size_t limit_;
  std::size_t used_ = 0;  // guarded by mutex_
  std::deque<std::function<void()>> waiting_;  // guarded by mutex_
};

// Bytes taken from a budget, given back when released or destroyed.
class BudgetShare {
 public:
  BudgetShare() = default;
  BudgetShare(BufferBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
  ~BudgetShare() { release(); }
  BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // Adds bytes taken from the same budget.
  void grow(std::size_t bytes) { bytes_ += bytes; }
  void release();

 private:
  BufferBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace vistar::server::http
