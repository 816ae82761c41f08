#include "acquisition/frame_pool.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace vistar::server {

// Shared by the pool and every record it handed out, so a record can come back after
// the pool itself is gone.
struct FramePool::Shelf {
  explicit Shelf(std::size_t limit) : max_idle(limit) { idle.reserve(limit); }

  std::mutex mutex;
  std::vector<std::unique_ptr<DataFrame>> idle;  // reserved: putting back never allocates
  const std::size_t max_idle;
  bool open = true;
};

// The deleter of the records handed out: back to the shelf, or freed when it is full or closed.
struct FramePool::ReturnToShelf {
  std::shared_ptr<Shelf> shelf;

  void operator()(DataFrame* frame) const noexcept {
    std::unique_ptr<DataFrame> record(frame);
    std::lock_guard<std::mutex> lock(shelf->mutex);
    if (shelf->open && shelf->idle.size() < shelf->max_idle) shelf->idle.push_back(std::move(record));
    // Otherwise `record` is freed here.
  }
};

namespace {

// A record much larger than needed gives its memory back rather than hold on to it.
bool oversized(std::size_t capacity, std::size_t needed) {
  constexpr std::size_t kSlack = 1u << 20;
  return capacity > kSlack && capacity / 2 > needed;
}

}  // namespace

FramePool::FramePool(std::size_t max_idle) : shelf_(std::make_shared<Shelf>(max_idle)) {}

FramePool::~FramePool() {
  std::vector<std::unique_ptr<DataFrame>> idle;
  {
    std::lock_guard<std::mutex> lock(shelf_->mutex);
    shelf_->open = false;
    idle.swap(shelf_->idle);
  }
}

DataFramePtr FramePool::acquire(const unsigned char* bytes, std::size_t count) {
  std::unique_ptr<DataFrame> record;
  {
    std::lock_guard<std::mutex> lock(shelf_->mutex);
    if (!shelf_->idle.empty()) {
      record = std::move(shelf_->idle.back());
      shelf_->idle.pop_back();
    }
  }
  if (record) {
    // Every field back to its default; only the pixel storage is kept.
    DataFrame fresh;
    if (!oversized(record->data.capacity(), count)) fresh.data.swap(record->data);
    *record = std::move(fresh);
  } else {
    record = std::make_unique<DataFrame>();
  }
  record->data.assign(bytes, bytes + count);
  DataFrame* raw = record.release();
  return DataFramePtr(raw, ReturnToShelf{shelf_});
}

std::size_t FramePool::idleCount() const {
  std::lock_guard<std::mutex> lock(shelf_->mutex);
  return shelf_->idle.size();
}

}  // namespace vistar::server
