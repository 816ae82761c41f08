#include "http/worker_pool.hpp"

#include <chrono>
#include <exception>

#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"

namespace vistar::server::http {
namespace {

constexpr auto kLinger = std::chrono::microseconds(50);

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size(), std::memory_order_relaxed);
  }
  wake_.notify_one();
}

void WorkerPool::stop() {
  std::deque<std::function<void()>> dropped;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void WorkerPool::run() {
  nubra::fnd::SetThreadName("http-worker");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stopping_ && tasks_.empty()) {
      // Under a stream of requests the next task comes within microseconds: look again
      // for a moment (yielding the processor) before going to sleep, which saves a
      // wake-up per request.
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kLinger;
      while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
    }
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      LOG_ERROR("HTTP worker task failed: {}", e.what());
    } catch (...) {
      LOG_ERROR("HTTP worker task failed");
    }
    task = nullptr;  // its captures are released before the lock is taken again
    lock.lock();
  }
}

}  // namespace vistar::server::http
