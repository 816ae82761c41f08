/*
 * Tracks, under one mutex, the buffered bytes shared by request bodies and pending answers. Tasks
 * parked by whenRoom run once give brings the total back below the limit. BudgetShare returns its
 * bytes on release or destruction.
 */
#include "http/buffer_budget.hpp"

#include <algorithm>
#include <utility>

namespace vistar::server::http {

bool BufferBudget::tryTake(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Room is the limit minus used, floored at zero, since take may push used past the limit: with
  // limit 100 and used 120 the room is 0, not a wrapped huge value.
  if (bytes > limit_ - std::min(used_, limit_)) return false;
  used_ += bytes;
  return true;
}

void BufferBudget::take(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ += bytes;
}

void BufferBudget::give(std::size_t bytes) {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= std::min(used_, bytes);
    // Any room at all releases every parked task, and each one may take bytes again.
    if (used_ < limit_) ready.swap(waiting_);
  }
  for (auto& task : ready) task();  // outside the lock: a task may take bytes
}

void BufferBudget::whenRoom(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (used_ >= limit_) {
      waiting_.push_back(std::move(task));
      return;
    }
  }
  task();
}

void BufferBudget::dropWaiting() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(waiting_);
  }
}

std::size_t BufferBudget::used() {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this != &other) {
    // The bytes this share already holds are given back before it takes over the other's.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

void BudgetShare::release() {
  if (budget_ != nullptr && bytes_ != 0) budget_->give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace vistar::server::http
