// Binned live images: the factor that fits the live-view box, and the samples averaged
// over its blocks in the frame's own type.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame_builder.hpp"
#include "vistar/server/sample_binning.hpp"

namespace {

using namespace vistar::server;
using vistar::test::makeFrame;
using vistar::test::sampleBytes;
namespace dt = nubra::fnd::datatype;
using Bytes = std::vector<std::uint8_t>;

// Each case expects the smallest n for which ceil(width/n) fits max_width and ceil(height/n) fits
// max_height. For example, 1920 x 1080 into 640 x 480 gives 960 x 540 at n=2 and 640 x 360 at n=3,
// so the answer is 3. A box side of zero or below, or a frame with no pixels, is expected to give
// 1. The last case needs a factor equal to the int32 maximum, reached without overflow.
TEST(SampleBinning, SmallestWholeFactorThatFitsTheBox) {
  const struct {
    std::int32_t width, height, max_width, max_height, factor;
  } cases[] = {
      {2048, 2048, 640, 480, 5},  // 410 x 410
      {1920, 1080, 640, 480, 3},  // 640 x 360
      {640, 480, 640, 480, 1},    // fits already
      {641, 480, 640, 480, 2},    // one column too many: 321 x 240
      {480, 2000, 640, 480, 5},   // the height decides: 96 x 400
      {5, 3, 2, 2, 3},            // 2 x 1
      {7, 7, 1, 1, 7},            // one sample
      {2048, 2048, 0, 480, 1},    // no box: never binned
      {2048, 2048, 640, -1, 1},
      {0, 2048, 640, 480, 1},  // no pixels
      {2147483647, 1, 1, 1, 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(binningFactor(c.width, c.height, c.max_width, c.max_height), c.factor)
        << c.width << "x" << c.height << " into " << c.max_width << "x" << c.max_height;
  }
}

// One binning case: the frame's type, size and raw sample bytes, the requested factor, and the
// binned size and bytes expected in the same type.
struct BinCase {
  std::string name;
  nubra::fnd::DataType type;
  std::int32_t width;
  std::int32_t height;
  std::int32_t binning;
  Bytes data;
  std::int32_t binned_width;
  std::int32_t binned_height;
  Bytes expected;
};

// Means are expected to round to nearest with halves away from zero. Edge blocks that are cut
// short average only the samples they hold. Sums must not wrap even at a type's extremes. Float
// NaN samples are left out unless a block holds nothing else. For example, the int16 pairs
// {-1,-2}, {-1,0} and {1,2} have means -1.5, -0.5 and 1.5, giving -2, -1 and 2.
TEST(SampleBinning, AveragesBlocksInTheFramesOwnType) {
  using U16 = std::uint16_t;
  constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
  // Two INT32_MAX samples already sum past INT32_MAX, so these cases pass only if block sums are
  // held in something wider than the sample type.
  constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
  constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
  // The int64 and uint64 cases sit half a unit from the extremes, where a double cannot tell
  // neighbouring values apart. For example, kI64Max and kI64Max - 1 have mean kI64Max - 0.5,
  // expected to round away from zero to kI64Max.
  constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  // The byte cases round the same way: {255,254} is 254.5 and gives 255, {0,1} is 0.5 and gives 1,
  // and {10,13} is 11.5 and gives 12.
  const BinCase cases[] = {
      // Odd sizes: the right column and the bottom row average the samples they hold.
      {"uint16 3x3 by 2, edges", dt::UInt16, 3, 3, 2, sampleBytes<U16>({1, 2, 3, 4, 5, 6, 7, 8, 9}), 2, 2,
       sampleBytes<U16>({3, 5, 8, 9})},  // 12/4, 9/2 = 4.5 up, 15/2 = 7.5 up, 9
      {"uint16 5x1 by 2", dt::UInt16, 5, 1, 2, sampleBytes<U16>({0, 1, 65535, 65535, 7}), 3, 1,
       sampleBytes<U16>({1, 65535, 7})},
      {"uint16 by 1 is the frame", dt::UInt16, 2, 2, 1, sampleBytes<U16>({10, 20, 30, 40}), 2, 2,
       sampleBytes<U16>({10, 20, 30, 40})},
      {"block larger than the frame", dt::UInt16, 3, 2, 4, sampleBytes<U16>({1, 2, 3, 4, 5, 6}), 1, 1,
       sampleBytes<U16>({4})},  // 21/6 = 3.5 up
      {"factor below 1 counts as 1", dt::UInt16, 2, 1, 0, sampleBytes<U16>({1, 2}), 2, 1, sampleBytes<U16>({1, 2})},
      {"int16 halves away from zero", dt::Int16, 6, 1, 2, sampleBytes<std::int16_t>({-1, -2, -1, 0, 1, 2}), 3, 1,
       sampleBytes<std::int16_t>({-2, -1, 2})},
      {"int16 extremes", dt::Int16, 2, 2, 2, sampleBytes<std::int16_t>({-32768, -32768, -32768, -32767}), 1, 1,
       sampleBytes<std::int16_t>({-32768})},  // -32767.75
      {"int32 without overflow", dt::Int32, 4, 1, 2, sampleBytes<std::int32_t>({kI32Max, kI32Max, kI32Min, kI32Min}),
       2, 1, sampleBytes<std::int32_t>({kI32Max, kI32Min})},
      {"uint32 without overflow", dt::UInt32, 2, 2, 2, sampleBytes<std::uint32_t>({kU32Max, kU32Max, kU32Max, 0}), 1,
       1, sampleBytes<std::uint32_t>({3221225471u})},  // 3221225471.25
      {"int64 without overflow", dt::Int64, 2, 1, 2, sampleBytes<std::int64_t>({kI64Min, kI64Min + 1}), 1, 1,
       sampleBytes<std::int64_t>({kI64Min})},  // halfway: away from zero
      {"int64 maximum", dt::Int64, 2, 1, 2, sampleBytes<std::int64_t>({kI64Max, kI64Max - 1}), 1, 1,
       sampleBytes<std::int64_t>({kI64Max})},
      {"uint64 without overflow", dt::UInt64, 2, 1, 2, sampleBytes<std::uint64_t>({kU64Max, kU64Max - 1}), 1, 1,
       sampleBytes<std::uint64_t>({kU64Max})},
      {"float averaged as float", dt::Float, 2, 1, 2, sampleBytes<float>({0.25f, 0.5f}), 1, 1,
       sampleBytes<float>({0.375f})},
      {"float NaN left out", dt::Float, 2, 2, 2, sampleBytes<float>({1.0f, kNanF, kNanF, 2.0f}), 1, 1,
       sampleBytes<float>({1.5f})},
      {"float NaN only stays NaN", dt::Float, 4, 1, 2, sampleBytes<float>({kNanF, kNanF, -1.0f, 2.0f}), 2, 1,
       sampleBytes<float>({kNanF, 0.5f})},
      {"double fractions", dt::Double, 3, 1, 3, sampleBytes<double>({0.1, 0.2, 0.6}), 1, 1,
       sampleBytes<double>({(0.1 + 0.2 + 0.6) / 3})},
      {"byte rounds", dt::Byte, 4, 1, 2, Bytes{255, 254, 0, 1}, 2, 1, Bytes{255, 1}},
      {"other one-byte types as bytes", dt::Char, 2, 1, 2, Bytes{10, 13}, 1, 1, Bytes{12}},
  };
  for (const auto& c : cases) {
    // makeFrame wraps the case's raw bytes as a frame of the given type and size, so binSamples
    // reads them exactly as listed.
    const BinnedSamples binned = binSamples(makeFrame(c.type, c.width, c.height, c.data), c.binning);
    EXPECT_EQ(binned.width, c.binned_width) << c.name;
    EXPECT_EQ(binned.height, c.binned_height) << c.name;
    // A requested factor of zero or below is expected back as 1, matching the case whose output
    // equals its input.
    EXPECT_EQ(binned.binning, std::max(1, c.binning)) << c.name;
    // Data is compared byte for byte, so a NaN result must have the same bits as quiet_NaN, and
    // the double case's expected value is written as the same left-to-right sum divided by three
    // rather than as a rounded literal.
    EXPECT_EQ(binned.data, c.expected) << c.name;
  }
}

// Width 0 with height 5 would give 2 rows by ceiling division at factor 3. The expected result is
// 0 x 0 with no data: a frame without pixels gives an empty image in both directions.
TEST(SampleBinning, FrameWithoutPixelsGivesAnEmptyImage) {
  const BinnedSamples binned = binSamples(makeFrame(dt::UInt16, 0, 5, Bytes{}), 3);
  EXPECT_EQ(binned.width, 0);
  EXPECT_EQ(binned.height, 0);
  EXPECT_TRUE(binned.data.empty());
}

// Each binned sample, the rounded mean of its block worked out one sample at a time.
template <typename T>
std::vector<T> plainBinning(const std::vector<T>& samples, std::int32_t width, std::int32_t height, std::int32_t n) {
  std::vector<T> out;
  // Blocks start every n rows and every n columns. The min() bounds clip the last block in each
  // direction to the frame.
  for (std::int32_t by = 0; by < height; by += n) {
    for (std::int32_t bx = 0; bx < width; bx += n) {
      // The sum is held in int64. For the uint16 samples used below, a 7 x 7 block sums to at most
      // 49 * 65535 = 3211215.
      std::int64_t sum = 0;
      std::int64_t count = 0;
      for (std::int32_t y = by; y < std::min(height, by + n); ++y) {
        // count rises once per sample visited, so it counts only the samples inside the clipped
        // block. For example, with width 1203 and n = 2, the last column of blocks holds one
        // column, so each of its blocks has count 2.
        for (std::int32_t x = bx; x < std::min(width, bx + n); ++x, ++count) {
          sum += samples[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
        }
      }
      // llround rounds halves away from zero, the same rule as the hand-written cases; for example
      // 9 / 2 = 4.5 becomes 5.
      out.push_back(static_cast<T>(std::llround(static_cast<double>(sum) / static_cast<double>(count))));
    }
  }
  return out;
}

// A frame large enough that its rows are shared between two threads, with odd sizes:
// every block matches the plain computation.
TEST(SampleBinning, LargeOddFrameMatchesThePlainMeanOfEveryBlock) {
  // 1203 = 3 x 401 and 1001 = 7 x 11 x 13. So n = 3 divides the width and n = 7 the height
  // exactly, and every other pairing leaves a partial edge block.
  constexpr std::int32_t kWidth = 1203;
  constexpr std::int32_t kHeight = 1001;
  // The fixed seed gives the same samples on every run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(kWidth) * kHeight);
  // The cast keeps the low 16 bits of each 32-bit draw, so samples cover the whole uint16 range.
  for (auto& s : samples) s = static_cast<std::uint16_t>(rng());
  for (const std::int32_t n : {2, 3, 5, 7}) {
    const BinnedSamples binned = binSamples(makeFrame(dt::UInt16, kWidth, kHeight, samples), n);
    // Ceiling division: at n = 2 the width is (1203 + 1) / 2 = 602, with a one-column block at the
    // right edge.
    EXPECT_EQ(binned.width, (kWidth + n - 1) / n);
    EXPECT_EQ(binned.height, (kHeight + n - 1) / n);
    // The reference result goes through sampleBytes so both sides are compared as raw bytes in the
    // frame's layout.
    EXPECT_EQ(binned.data, sampleBytes(plainBinning(samples, kWidth, kHeight, n))) << "n=" << n;
  }
}

}  // namespace
