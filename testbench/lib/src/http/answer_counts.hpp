#pragma once
// How many answers the HTTP engine has sent, per status code. Counting is lock-free
// (one relaxed atomic per code), so every request can be counted on its way out; the
// counts only grow.

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace vistar::server::http {

class AnswerCounts {
 public:
  static constexpr int kLowestCode = 100;
  static constexpr int kHighestCode = 599;

  // One answer with `status`; a status outside 100 ... 599 is counted as "other".
  void count(int status);

  struct Entry {
    int status;  // 0: a status outside 100 ... 599
    std::uint64_t answers;
  };
  // The codes answered at least once, by increasing code ("other" first).
  std::vector<Entry> snapshot() const;

 private:
  std::array<std::atomic<std::uint64_t>, kHighestCode - kLowestCode + 1> by_code_{};
  std::atomic<std::uint64_t> other_{0};
};

}  // namespace vistar::server::http
