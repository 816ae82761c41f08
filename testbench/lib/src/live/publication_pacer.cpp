#include "live/publication_pacer.hpp"

#include <limits>
#include <utility>

namespace vistar::server {

std::optional<std::int64_t> PublicationPacer::dueTime() const {
  if (!held_) return std::nullopt;
  if (interval_ns_ <= 0 || !last_publication_) return std::numeric_limits<std::int64_t>::min();
  return *last_publication_ + interval_ns_;
}

DataFramePtr PublicationPacer::takeDue(std::int64_t now) {
  const auto due = dueTime();
  if (!due || now < *due) return nullptr;
  last_publication_ = now;
  return std::exchange(held_, nullptr);
}

}  // namespace vistar::server
