// Frames missing between consecutive frame ids, across the 16-bit wrap of GigE Vision 1.x.

#include <gtest/gtest.h>

#include "frame_id_gap.hpp"

namespace vistar::aravis {
namespace {

TEST(FrameIdGap, CountsSkippedIdsAcrossTheShortWrap) {
  struct Case {
    std::uint64_t last;
    std::uint64_t id;
    std::uint64_t gap;
  };
  const Case cases[] = {
      {7, 8, 0},         {7, 10, 2},     {65534, 65535, 0}, {65535, 1, 0},  {65535, 3, 2},
      {65530, 2, 6},     {1, 1, 0},      {500, 2, 0},       // restarted or repeated: nothing missing
      {70000, 70001, 0}, {70000, 5, 0},  {1ull << 40, (1ull << 40) + 4, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(frameIdGap(c.last, c.id), c.gap) << c.last << " -> " << c.id;
}

}  // namespace
}  // namespace vistar::aravis
