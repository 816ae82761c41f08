/*
 * Carries out the pacer's two calls: dueTime reports when the held frame may go, and takeDue hands
 * it over and moves the next slot on.
 */
#include "live/publication_pacer.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace vistar::server {

std::optional<std::int64_t> PublicationPacer::dueTime() const {
  if (!held_) return std::nullopt;
  if (interval_ns_ <= 0 || !slot_) return std::numeric_limits<std::int64_t>::min();
  return *slot_;
}

DataFramePtr PublicationPacer::takeDue(std::int64_t now) {
  const auto due = dueTime();
  if (!due || now < *due) return nullptr;
  // With a 100 ms interval, a slot at 1000 and a take at 1040, the next slot is max(1090, 1100) =
  // 1100.
  const std::int64_t earliest = now + interval_ns_ - interval_ns_ / 2;
  slot_ = slot_ ? std::max(earliest, *slot_ + interval_ns_) : earliest;
  return std::exchange(held_, nullptr);
}

}  // namespace vistar::server
