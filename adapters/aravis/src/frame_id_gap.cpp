#include "frame_id_gap.hpp"

namespace vistar::aravis {

std::uint64_t frameIdGap(std::uint64_t last, std::uint64_t id) {
  constexpr std::uint64_t kShortIdMax = 0xFFFF;
  constexpr std::uint64_t kHalf = 0x8000;
  if (id > last) return id - last - 1;
  // A wrap goes from the top half of the 16-bit range to the bottom one.
  if (last <= kShortIdMax && last >= kHalf && id >= 1 && id < kHalf) return (kShortIdMax - last) + (id - 1);
  return 0;
}

}  // namespace vistar::aravis
