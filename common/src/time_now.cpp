/*
 * Reads the steady clock, so wall-clock adjustments never make differences jump.
 */
#include "vistar/common/time_now.hpp"

#include <chrono>

namespace vistar::common {

std::int64_t TimeNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace vistar::common
