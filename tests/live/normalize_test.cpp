/*
 * Tests normalizeToUint8, which turns a frame's samples into one byte per pixel. Numeric types are
 * stretched linearly so the smallest value becomes 0 and the largest 255, truncating. Byte, char,
 * bool, complex, string, unspecified and unknown types copy the first width × height bytes.
 * Hand-worked cases cover each type, NaN and infinity, the 1e-10 range threshold, 64-bit extremes
 * and short or empty buffers. Large random frames are compared with referenceStretch, a plain
 * per-sample version of the stretch.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame_builder.hpp"
#include "vistar/server/preview.hpp"

namespace {

using namespace vistar::server;
using vistar::test::makeFrame;
using vistar::test::sampleBytes;
namespace dt = nubra::fnd::datatype;
using Bytes = std::vector<std::uint8_t>;

// A float NaN, since kNan from frame_builder is a double.
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
using vistar::test::kNan;
using vistar::test::kInf;

struct NormalizeCase {
  std::string name;
  nubra::fnd::DataType type;
  std::int32_t width;
  std::int32_t height;
  Bytes data;
  Bytes expected;
};

TEST(NormalizeToUint8, StretchesEveryPixelTypeBetweenMinimumAndMaximum) {
  // Each value maps to (v − min) / (max − min) × 255, truncated. 200 among 100..300 gives 127.5,
  // so 127; −16384 among −32768..32767 gives 16384/65535 × 255 ≈ 63.75, so 63; 1001 among
  // 1000..1003 gives 85. As referenceStretch shows, an infinite maximum makes the range infinite,
  // so finite values give 0 and the infinite one gives NaN, which also becomes 0.
  const NormalizeCase cases[] = {
      {"uint16 100 200 300", dt::UInt16, 3, 1, sampleBytes<std::uint16_t>({100, 200, 300}), {0, 127, 255}},
      {"int16 -1 0 1 (127.5 truncates)", dt::Int16, 3, 1, sampleBytes<std::int16_t>({-1, 0, 1}), {0, 127, 255}},
      {"int16 full range", dt::Int16, 2, 2, sampleBytes<std::int16_t>({0, -32768, 32767, -16384}), {127, 0, 255, 63}},
      {"uint16 all equal is black", dt::UInt16, 2, 2, sampleBytes<std::uint16_t>({7, 7, 7, 7}), {0, 0, 0, 0}},
      {"uint16 single pixel is black", dt::UInt16, 1, 1, sampleBytes<std::uint16_t>({5000}), {0}},
      {"int32 extremes", dt::Int32, 3, 1,
       sampleBytes<std::int32_t>({0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}),
       {127, 0, 255}},
      {"uint32 extremes", dt::UInt32, 3, 1, sampleBytes<std::uint32_t>({2147483648u, 4294967295u, 0}), {127, 255, 0}},
      {"uint32 small range", dt::UInt32, 4, 1, sampleBytes<std::uint32_t>({1000, 1001, 1002, 1003}), {0, 85, 170, 255}},
      {"float fractions", dt::Float, 3, 1, sampleBytes<float>({-1.5f, 0.5f, 2.5f}), {0, 127, 255}},
      {"float leading NaN is black", dt::Float, 3, 1, sampleBytes<float>({kNanF, 1.0f, 2.0f}), {0, 0, 0}},
      {"float NaN inside gives 0 there", dt::Float, 4, 1, sampleBytes<float>({0.0f, kNanF, 10.0f, 5.0f}), {0, 0, 255, 127}},
      {"double NaN inside", dt::Double, 2, 2, sampleBytes<double>({-5.0, 5.0, kNan, 0.0}), {0, 255, 0, 127}},
      {"double range exactly 1e-10 stretches", dt::Double, 2, 1, sampleBytes<double>({0.0, 1e-10}), {0, 255}},
      {"double range below 1e-10 is black", dt::Double, 2, 1, sampleBytes<double>({0.0, 5e-11}), {0, 0}},
      {"double infinite maximum leaves all black", dt::Double, 3, 1, sampleBytes<double>({0.0, 1.0, kInf}), {0, 0, 0}},
      {"double large values", dt::Double, 3, 1, sampleBytes<double>({1e300, -1e300, 0.0}), {255, 0, 127}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeToUint8(makeFrame(c.type, c.width, c.height, c.data)), c.expected) << c.name;
  }
}

TEST(NormalizeToUint8, CopiesBytesOfUnstretchedTypes) {
  // A buffer longer than the frame is cut to width × height bytes; the unspecified case at 8 × 1
  // takes all eight.
  const Bytes bytes = {0, 1, 2, 250, 9, 8, 7, 6};
  const NormalizeCase cases[] = {
      {"byte, narrow range kept", dt::Byte, 2, 2, {0, 1, 2, 250}, {0, 1, 2, 250}},
      {"byte, first width x height bytes", dt::Byte, 3, 1, bytes, {0, 1, 2}},
      {"char", dt::Char, 4, 1, bytes, {0, 1, 2, 250}},
      {"bool", dt::Bool, 2, 1, bytes, {0, 1}},
      {"complex float", dt::ComplexFloat, 2, 2, bytes, {0, 1, 2, 250}},
      {"string", dt::String, 2, 1, bytes, {0, 1}},
      {"unspecified", dt::Unspecified, 8, 1, bytes, bytes},
      {"unknown bit pattern", static_cast<nubra::fnd::DataType>(0x40000000u), 2, 1, bytes, {0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeToUint8(makeFrame(c.type, c.width, c.height, c.data)), c.expected) << c.name;
  }
}

TEST(NormalizeToUint8, StretchesSixtyFourBitIntegersLikeTheOtherIntegerTypes) {
  constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();
  // kHalf is 2^63, where neighbouring doubles lie 2^11 apart, so steps of 2^20 stay distinct and
  // evenly spaced after conversion; the four samples map to 0, 255, 85 and 170.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kStep = std::uint64_t{1} << 20;  // well above the spacing of doubles there
  // The last case holds 11 bytes: one complete sample, whose zero range gives black, and three
  // stray bytes, so the second pixel is 0 too.
  const NormalizeCase cases[] = {
      {"int64 -1 0 1", dt::Int64, 3, 1, sampleBytes<std::int64_t>({-1, 0, 1}), {0, 127, 255}},
      {"int64 extremes", dt::Int64, 3, 1, sampleBytes<std::int64_t>({0, kInt64Min, kInt64Max}), {127, 0, 255}},
      {"int64 negative only", dt::Int64, 2, 2, sampleBytes<std::int64_t>({-4000, -1000, -3000, -2000}),
       {0, 255, 85, 170}},
      {"int64 all equal is black", dt::Int64, 2, 1, sampleBytes<std::int64_t>({-7, -7}), {0, 0}},
      {"uint64 extremes", dt::UInt64, 3, 1, sampleBytes<std::uint64_t>({std::uint64_t{1} << 63, kUInt64Max, 0}),
       {127, 255, 0}},
      {"uint64 above 2^63", dt::UInt64, 4, 1,
       sampleBytes<std::uint64_t>({kHalf, kHalf + 3 * kStep, kHalf + kStep, kHalf + 2 * kStep}), {0, 255, 85, 170}},
      // One sample per pixel, not eight: a 2 x 1 frame reads two whole samples.
      {"int64 frame of two pixels", dt::Int64, 2, 1, sampleBytes<std::int64_t>({5, 6}), {0, 255}},
      {"uint64 one and a half samples", dt::UInt64, 2, 1, {9, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeToUint8(makeFrame(c.type, c.width, c.height, c.data)), c.expected) << c.name;
  }
}

TEST(NormalizeToUint8, ShortBuffersLeaveMissingPixelsBlackAndFramesWithoutPixelsEmpty) {
  // On a little-endian host the two complete uint16 samples are 100 and 300, which stretch to 0
  // and 255; the odd fifth byte and the missing fourth pixel give 0. A width or height of 0 or
  // less gives an empty result rather than black pixels.
  const NormalizeCase cases[] = {
      {"byte buffer shorter than the frame", dt::Byte, 4, 1, {9, 8}, {9, 8, 0, 0}},
      {"byte frame with no buffer", dt::Byte, 2, 1, {}, {0, 0}},
      // The stretch covers the complete samples present; a trailing partial sample is ignored.
      {"uint16 two and a half samples", dt::UInt16, 4, 1, {100, 0, 44, 1, 7}, {0, 255, 0, 0}},
      {"int32 no complete sample", dt::Int32, 2, 2, {1, 2, 3}, {0, 0, 0, 0}},
      {"double one sample of four", dt::Double, 2, 2, sampleBytes<double>({3.0}), {0, 0, 0, 0}},
      {"float no buffer", dt::Float, 3, 1, {}, {0, 0, 0}},
      {"width 0", dt::UInt16, 0, 5, sampleBytes<std::uint16_t>({1, 2}), {}},
      {"height 0", dt::Byte, 5, 0, {1, 2}, {}},
      {"negative width", dt::Byte, -2, 3, {1, 2, 3, 4, 5, 6}, {}},
      {"both negative", dt::Double, -2, -3, sampleBytes<double>({1, 2, 3, 4, 5, 6}), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeToUint8(makeFrame(c.type, c.width, c.height, c.data)), c.expected) << c.name;
  }
}

// The stretch written out plainly, sample by sample, as the oracle for large frames.
template <typename T>
Bytes referenceStretch(const std::vector<T>& samples) {
  // Needs at least one sample. NaN fails both comparisons below, so it becomes min or max only
  // when it is the first sample, and then every result is NaN and maps to 0.
  double min = samples[0];
  double max = samples[0];
  for (T s : samples) {
    const double v = static_cast<double>(s);
    if (v < min) min = v;
    if (v > max) max = v;
  }
  double range = max - min;
  // With the range replaced by 1, every result lies below 1e-10 × 255 and truncates to 0.
  if (range < 1e-10) range = 1.0;
  Bytes out;
  for (T s : samples) {
    const double x = (static_cast<double>(s) - min) / range * 255.0;
    // NaN and negatives go to 0, values past 255 go to 255, and the rest truncate.
    out.push_back(std::isnan(x) || x < 0 ? 0 : x > 255 ? 255 : static_cast<std::uint8_t>(x));
  }
  return out;
}

template <typename T>
std::vector<T> randomSamples(std::size_t count, T low, T high, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> samples(count);
  if constexpr (std::is_floating_point_v<T>) {
    std::uniform_real_distribution<T> dist(low, high);
    for (auto& s : samples) s = dist(rng);
  } else {
    std::uniform_int_distribution<std::int64_t> dist(low, high);
    for (auto& s : samples) s = static_cast<T>(dist(rng));
  }
  return samples;
}

template <typename T>
void expectMatchesReference(nubra::fnd::DataType type, std::int32_t width, std::int32_t height,
                            const std::vector<T>& samples, const std::string& name) {
  const Bytes out = normalizeToUint8(makeFrame(type, width, height, samples));
  // ASSERT, so a size mismatch stops the test before the indexing below.
  ASSERT_EQ(out, referenceStretch(samples)) << name;
  // The minimum always maps to 0 and the maximum to 255.
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_EQ(out[static_cast<std::size_t>(lo - samples.begin())], 0) << name;
  EXPECT_EQ(out[static_cast<std::size_t>(hi - samples.begin())], 255) << name;
}

TEST(NormalizeToUint8, LargeFramesMatchThePlainStretch) {
  // Sizes and value ranges chosen so that 16-bit frames go through both the per-sample
  // conversion (fewer pixels than values) and the table look-up (more pixels than values).
  expectMatchesReference<std::uint16_t>(dt::UInt16, 300, 300, randomSamples<std::uint16_t>(90000, 0, 65535, 1), "uint16 full range");
  expectMatchesReference<std::uint16_t>(dt::UInt16, 100, 50, randomSamples<std::uint16_t>(5000, 1000, 4095, 2), "uint16 12-bit");
  expectMatchesReference<std::uint16_t>(dt::UInt16, 64, 64, randomSamples<std::uint16_t>(4096, 0, 65535, 3), "uint16 sparse");
  expectMatchesReference<std::int16_t>(dt::Int16, 300, 300, randomSamples<std::int16_t>(90000, -32768, 32767, 4), "int16 full range");
  expectMatchesReference<std::int16_t>(dt::Int16, 33, 7, randomSamples<std::int16_t>(231, -200, 900, 5), "int16 short");
  expectMatchesReference<std::int32_t>(dt::Int32, 128, 96, randomSamples<std::int32_t>(12288, -5000000, 90000000, 6), "int32");
  expectMatchesReference<std::uint32_t>(dt::UInt32, 96, 128, randomSamples<std::uint32_t>(12288, 7, 4294967295u, 7), "uint32");
  expectMatchesReference<float>(dt::Float, 77, 51, randomSamples<float>(3927, -3.0f, 1e4f, 8), "float");
  expectMatchesReference<double>(dt::Double, 51, 77, randomSamples<double>(3927, -1e-3, 1e-3, 9), "double");
  expectMatchesReference<std::int64_t>(dt::Int64, 64, 48,
                                       randomSamples<std::int64_t>(3072, -(std::int64_t{1} << 60), std::int64_t{1} << 61, 10),
                                       "int64");
}

}  // namespace
