#pragma once
// Frames missing between two frame ids a camera delivered one after the other.

#include <cstdint>

namespace vistar::aravis {

// The ids skipped from `last` to `id`. GigE Vision 1.x cameras count in 16 bits and
// wrap from 65535 to 1 (0 is not used): an id in the lower half after one in the upper
// half is a wrap. An id that goes back otherwise means the camera started counting
// again, and nothing is counted as missing.
std::uint64_t frameIdGap(std::uint64_t last, std::uint64_t id);

}  // namespace vistar::aravis
