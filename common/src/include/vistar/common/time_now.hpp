#pragma once

#include <cstdint>

namespace vistar::common {

// Monotonic time in nanoseconds; only differences are meaningful.
std::int64_t TimeNow();

}  // namespace vistar::common
