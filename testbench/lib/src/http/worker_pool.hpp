#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vistar::server::http {

// A fixed number of threads that run the route handlers, which may block on the camera,
// apart from the threads that move bytes. Tasks start in the order they were posted.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; once the pool is stopping, the task is dropped unrun.
  void post(std::function<void()> task);
  // Drops the tasks not yet started, waits for the running ones and joins the threads.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<std::size_t> queued_{0};  // tasks_.size(), read without the lock
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vistar::server::http
