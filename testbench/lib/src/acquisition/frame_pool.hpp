#pragma once
// Recycles frame records, so that a captured frame does not cost a fresh allocation of
// several megabytes. A record handed out is an ordinary shared DataFrame; when its last
// holder lets go, the record goes back to the pool (up to a number of idle records)
// instead of being freed. Records still held when the pool goes are freed normally.

#include <cstddef>
#include <memory>

#include "vistar/server/data_frame.hpp"

namespace vistar::server {

class FramePool {
 public:
  // Keeps at most `max_idle` records for reuse.
  explicit FramePool(std::size_t max_idle);
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // A record whose `data` is a copy of the `count` bytes at `bytes`, every other field
  // at its default. Safe to call from one thread while records return from others.
  DataFramePtr acquire(const unsigned char* bytes, std::size_t count);

  // Records waiting for reuse.
  std::size_t idleCount() const;

 private:
  struct Shelf;
  struct ReturnToShelf;
  std::shared_ptr<Shelf> shelf_;
};

}  // namespace vistar::server
