/*
 * Checks downscaleGray, which shrinks an 8-bit grey image by averaging the source pixels under
 * each target pixel and truncating the mean. Hand-worked cases pin the block bounds and the
 * rounding. Degenerate sizes show that the source is not read. Huge blocks check the sums. Random
 * images are compared with referenceDownscale, which rebuilds every target pixel from its own
 * block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vistar/server/preview.hpp"

namespace {

using vistar::server::downscaleGray;
using Bytes = std::vector<std::uint8_t>;

struct DownscaleCase {
  std::string name;
  Bytes source;
  std::int32_t src_width, src_height, dst_width, dst_height;
  Bytes expected;
};

TEST(DownscaleGray, AveragesEachBlockWithTruncation) {
  // In the first case the top-left block sums 1 + 2 + 3 + 4 = 10, and 10 / 4 truncates to 2; the
  // bottom-right block sums 1019, giving 254. Five columns into two make blocks 2.5 wide, so the
  // bounds fall at 0, 2 and 5.
  const DownscaleCase cases[] = {
      {"4x4 to 2x2: 2x2 blocks, 1 2 3 4 gives 2",
       {1, 2, 10, 20,
        3, 4, 30, 40,
        0, 0, 255, 255,
        0, 1, 255, 254},
       4, 4, 2, 2, {2, 25, 0, 254}},
      {"5 columns into 2: columns 0-1 and 2-4", {10, 20, 30, 40, 50}, 5, 1, 2, 1, {15, 40}},
      {"5 rows into 2: rows 0-1 and 2-4", {10, 20, 30, 40, 50}, 1, 5, 1, 2, {15, 40}},
      {"3x3 to 2x2: blocks of 1 and 2", {9, 1, 2, 3, 4, 5, 6, 7, 8}, 3, 3, 2, 2, {9, 1, 4, 6}},
      {"same size copies", {1, 2, 3, 4, 5, 6}, 3, 2, 3, 2, {1, 2, 3, 4, 5, 6}},
      {"whole image into one pixel", {255, 255, 255, 254}, 4, 1, 1, 1, {254}},
      // Enlarging is not averaging: target pixels whose block holds no source pixel stay 0.
      {"2 columns into 4: empty blocks are 0", {100, 200}, 2, 1, 4, 1, {0, 100, 0, 200}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downscaleGray(c.source.data(), c.src_width, c.src_height, c.dst_width, c.dst_height),
              c.expected)
        << c.name;
  }
}

TEST(DownscaleGray, DegenerateSizesNeverReadTheSource) {
  const Bytes source = {1, 2, 3, 4};
  const DownscaleCase cases[] = {
      {"target width 0", source, 2, 2, 0, 2, {}},
      {"target height negative", source, 2, 2, 2, -1, {}},
      {"source width 0", source, 0, 2, 2, 1, {0, 0}},
      {"source height negative", source, 2, -2, 1, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downscaleGray(c.source.data(), c.src_width, c.src_height, c.dst_width, c.dst_height),
              c.expected)
        << c.name;
  }
  // A null source with positive sizes still yields the 2 × 2 target, with every pixel 0.
  EXPECT_EQ(downscaleGray(nullptr, 4, 4, 2, 2), Bytes(4, 0));
}

TEST(DownscaleGray, LargeBlocksDoNotOverflow) {
  // One block of 5000 × 3000 white pixels sums to 3,825,000,000, which is past the largest signed
  // 32-bit value.
  const Bytes white(5000u * 3000u, 255);
  EXPECT_EQ(downscaleGray(white.data(), 5000, 3000, 1, 1), Bytes{255});
  EXPECT_EQ(downscaleGray(white.data(), 5000, 3000, 3, 2), Bytes(6, 255));
  // A column taller than 32-bit column sums of white pixels can hold.
  const std::int32_t tall = 16843010;
  const Bytes column(static_cast<std::size_t>(tall), 255);
  EXPECT_EQ(downscaleGray(column.data(), 1, tall, 1, 1), Bytes{255});
  EXPECT_EQ(downscaleGray(column.data(), 1, tall, 1, 2), Bytes(2, 255));
}

// Every target pixel computed on its own from the block bounds, as the oracle.
Bytes referenceDownscale(const Bytes& src, int sw, int sh, int tw, int th) {
  Bytes out(static_cast<std::size_t>(tw) * th, 0);
  // Target column c covers source columns floor(c · sx) up to, but not including, floor((c + 1) ·
  // sx); with 2 columns into 4, sx is 0.5, so columns 0 and 2 get empty blocks.
  const double sx = static_cast<double>(sw) / tw;
  const double sy = static_cast<double>(sh) / th;
  for (int r = 0; r < th; ++r) {
    const int y0 = static_cast<int>(r * sy);
    int y1 = static_cast<int>((r + 1) * sy);
    if (y1 > sh) y1 = sh;
    for (int c = 0; c < tw; ++c) {
      const int x0 = static_cast<int>(c * sx);
      int x1 = static_cast<int>((c + 1) * sx);
      if (x1 > sw) x1 = sw;
      // Empty blocks keep the 0 from the fill, which matches the enlarging case.
      if (y0 >= y1 || x0 >= x1) continue;
      unsigned sum = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += src[static_cast<std::size_t>(y) * sw + x];
      out[static_cast<std::size_t>(r) * tw + c] = static_cast<std::uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
    }
  }
  return out;
}

TEST(DownscaleGray, MatchesPerPixelBlockAverages) {
  struct Size { int sw, sh, tw, th; };
  const Size sizes[] = {{97, 61, 13, 7}, {640, 1, 7, 1}, {2048, 2048, 480, 480}, {1920, 1080, 640, 360},
                        {800, 601, 638, 480}, {5, 5, 5, 3}};
  // A fixed seed gives the same images on every run; each sample keeps the low 8 bits of the
  // generator output.
  std::mt19937 rng(42);
  for (const auto& s : sizes) {
    Bytes src(static_cast<std::size_t>(s.sw) * s.sh);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(downscaleGray(src.data(), s.sw, s.sh, s.tw, s.th), referenceDownscale(src, s.sw, s.sh, s.tw, s.th))
        << s.sw << "x" << s.sh << " -> " << s.tw << "x" << s.th;
  }
}

}  // namespace
