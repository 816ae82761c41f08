/*
 * Counts HTTP answers per status: count bumps one relaxed atomic slot per code, indexed from 100.
 * snapshot reads the slots one by one, so a snapshot taken during counting may mix counts from
 * slightly different moments.
 */
#include "http/answer_counts.hpp"

namespace vistar::server::http {

void AnswerCounts::count(int status) {
  if (status < kLowestCode || status > kHighestCode) {
    other_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Example: status 404 lands in slot 304.
  by_code_[static_cast<std::size_t>(status - kLowestCode)].fetch_add(1, std::memory_order_relaxed);
}

std::vector<AnswerCounts::Entry> AnswerCounts::snapshot() const {
  std::vector<Entry> entries;
  if (const std::uint64_t other = other_.load(std::memory_order_relaxed); other != 0) entries.push_back({0, other});
  for (std::size_t i = 0; i < by_code_.size(); ++i) {
    const std::uint64_t answers = by_code_[i].load(std::memory_order_relaxed);
    if (answers != 0) entries.push_back({static_cast<int>(i) + kLowestCode, answers});
  }
  return entries;
}

}  // namespace vistar::server::http
