/*
 * Tests the grey preview path: normalizeToUint8 under the min/max and percentile stretches, the
 * one-pass previewGray against normalising then downscaling, and JPEG encoding of grey images and
 * whole frames. The expected bytes come from oracles in this file that sort the finite samples,
 * pick the black and white points by rank, and stretch every sample with them. Frames of a million
 * samples or more use a sampled oracle in which only every third sample of each half sets the
 * levels. Samples come from seeded generators so every case is repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "frame_builder.hpp"
#include "jpeg_markers.hpp"
#include "vistar/server/preview.hpp"

namespace {

using namespace vistar::server;
using vistar::test::makeFrame;
using vistar::test::readJpegHeader;
using vistar::test::sampleBytes;
namespace dt = nubra::fnd::datatype;
using Bytes = std::vector<std::uint8_t>;

using vistar::test::kNan;
using vistar::test::kInf;

// A value-initialised stretch, which the tests treat as min/max: it must match normalizeToUint8's
// default, and the PreviewGray test labels it by mode MinMax.
PreviewStretch minMax() { return PreviewStretch{}; }

// Percentiles are given in percent, from 0 to 100, not as fractions.
PreviewStretch percentile(double low = 0.5, double high = 99.5) {
  PreviewStretch stretch;
  stretch.mode = StretchMode::Percentile;
  stretch.low_percentile = low;
  stretch.high_percentile = high;
  return stretch;
}

// A UInt16 frame: a faint ramp along each row (1000 + x) and one hot pixel.
DataFrame hotPixelFrame(std::int32_t width, std::int32_t height, std::uint16_t hot) {
  // The cast to size_t comes before the multiply, so width * height is computed in size_t rather
  // than int.
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(1000 + i % width);
  // For 100 x 100 this is index 5007, so row 50, column 7, replacing that ramp value.
  samples[samples.size() / 2 + 7] = hot;
  return makeFrame(dt::UInt16, width, height, samples);
}

TEST(PercentileStretch, OneHotPixelNoLongerHidesAFaintRamp) {
  const std::int32_t width = 100, height = 100;
  const DataFrame frame = hotPixelFrame(width, height, 60000);
  // The same index as in hotPixelFrame, since width * height / 2 equals samples.size() / 2.
  const std::size_t hot = static_cast<std::size_t>(width) * height / 2 + 7;

  // Min/max: the ramp spans 99 of 59000 levels and is black; only the hot pixel is white.
  Bytes black(static_cast<std::size_t>(width) * height, 0);
  black[hot] = 255;
  // Levels 1000 and 60000: the brightest ramp value 1099 maps to 99 / 59000 * 255, about 0.43,
  // which truncates to 0.
  EXPECT_EQ(normalizeToUint8(frame), black);
  EXPECT_EQ(normalizeToUint8(frame, minMax()), black);

  // 0.5th and 99.5th percentiles of the 10000 samples (ranks 49 and 9949): 1000 and 1099.
  const Bytes shown = normalizeToUint8(frame, percentile());
  ASSERT_EQ(shown.size(), black.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Ramp x maps to x * 255 / 99, truncated; x = 50 gives 12750 / 99 = 128. The hot pixel lies
    // above the white point 1099 and clips to 255.
    const auto expected = i == hot ? 255 : static_cast<int>((i % width) * 255 / 99);
    ASSERT_EQ(shown[i], expected) << "pixel " << i;
  }
}

// The black and white points picked from the sorted finite samples of `counted`, then
// the stretch formula applied to every one of `samples`.
Bytes stretchByPercentilesOf(const std::vector<double>& counted, const std::vector<double>& samples, double low,
                             double high) {
  std::vector<double> finite;
  for (double v : counted) {
    // NaN and infinities take no part in choosing the levels, but they are still stretched and
    // clipped below.
    if (std::isfinite(v)) finite.push_back(v);
  }
  std::sort(finite.begin(), finite.end());
  // Rank is floor(p / 100 * (n - 1)); for n = 10000, p = 0.5 gives 49.995, so 49, and p = 99.5
  // gives 9949.005, so 9949.
  const auto at = [&](double p) { return finite[static_cast<std::size_t>(p / 100.0 * (finite.size() - 1))]; };
  const double black = at(low);
  double range = at(high) - black;
  // A flat frame would divide by zero; with a range of 1 every sample equals the black point and
  // maps to 0.
  if (range < 1e-10) range = 1.0;
  Bytes out;
  for (double v : samples) {
    const double x = (v - black) / range * 255.0;
    // NaN and values below black give 0, above white 255, others truncate; +inf gives 255 and -inf
    // gives 0.
    out.push_back(std::isnan(x) || x < 0 ? 0 : x > 255 ? 255 : static_cast<std::uint8_t>(x));
  }
  return out;
}

// The oracle for the percentile stretch: levels from all the samples.
Bytes sortedPercentileStretch(const std::vector<double>& samples, double low, double high) {
  // Every sample is both counted for the levels and stretched.
  return stretchByPercentilesOf(samples, samples, low, high);
}

template <typename T>
std::vector<double> asDoubles(const std::vector<T>& samples) {
  return std::vector<double>(samples.begin(), samples.end());
}

// One frame's raw bytes paired with the same samples as doubles, plus the percentiles to test.
struct PercentileCase {
  std::string name;
  nubra::fnd::DataType type;
  Bytes data;
  std::vector<double> values;  // the same samples, for the oracle
  double low, high;
};

template <typename T>
PercentileCase percentileCase(std::string name, nubra::fnd::DataType type, const std::vector<T>& samples,
                              double low = 0.5, double high = 99.5) {
  // The defaults are the same 0.5 and 99.5 as percentile().
  return {std::move(name), type, sampleBytes(samples), asDoubles(samples), low, high};
}

template <typename T>
std::vector<T> spread(std::size_t count, double low, double high, unsigned seed) {
  // A seeded mt19937_64 makes each case's samples the same on every run with a given standard
  // library.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(low, high);
  std::vector<T> samples(count);
  // The cast truncates toward zero; as the distribution excludes its upper end,
  // spread<uint16_t>(n, 100, 900, s) gives values from 100 to 899.
  for (auto& s : samples) s = static_cast<T>(dist(rng));
  return samples;
}

TEST(PercentileStretch, MatchesTheSortedSamplesForEveryStretchedType) {
  std::vector<float> floats = spread<float>(4000, -5.0, 5.0, 1);
  floats[3] = std::numeric_limits<float>::quiet_NaN();
  floats[0] = std::numeric_limits<float>::quiet_NaN();  // a leading NaN is skipped, not kept
  floats[10] = std::numeric_limits<float>::infinity();
  floats[11] = -std::numeric_limits<float>::infinity();
  floats[12] = 1e30f;  // hot pixel
  std::vector<double> doubles = spread<double>(3000, 1e-6, 2e-6, 2);
  doubles[5] = kNan;
  doubles[6] = kInf;
  // A finite extreme counts toward the levels, unlike NaN and infinity.
  doubles[7] = -1e300;
  // For the tiny frame {-3, 7, 2}, ranks floor(0.01) = 0 and floor(1.99) = 1 of {-3, 2, 7} give
  // levels -3 and 2: -3 maps to 0, while 2 and 7 reach or exceed the white point and give 255.
  const PercentileCase cases[] = {
      percentileCase("uint16 with a hot pixel", dt::UInt16, spread<std::uint16_t>(5000, 100, 900, 3)),
      percentileCase("int16 negative", dt::Int16, spread<std::int16_t>(5000, -30000, -29000, 4)),
      percentileCase("int16 tiny frame", dt::Int16, std::vector<std::int16_t>{-3, 7, 2}),
      percentileCase("byte", dt::Byte, spread<std::uint8_t>(3000, 10, 60, 5)),
      percentileCase("int32", dt::Int32, spread<std::int32_t>(4000, -2e6, 3e6, 6)),
      percentileCase("uint32 wide", dt::UInt32, spread<std::uint32_t>(4000, 0, 4e9, 7)),
      percentileCase("int64", dt::Int64, spread<std::int64_t>(4000, -1e6, 1e6, 8)),
      percentileCase("uint64", dt::UInt64, spread<std::uint64_t>(4000, 0, 5e5, 9)),
      percentileCase("float with NaN, infinities and a hot pixel", dt::Float, floats),
      percentileCase("double with NaN, infinity and a cold pixel", dt::Double, doubles),
      percentileCase("uint16 at 0 and 100 percent", dt::UInt16, spread<std::uint16_t>(5000, 0, 65535, 10), 0, 100),
      percentileCase("int32 at 10 and 90 percent", dt::Int32, spread<std::int32_t>(999, -50, 50, 11), 10, 90),
      percentileCase("uint16 constant", dt::UInt16, std::vector<std::uint16_t>(64, 500)),
      percentileCase("double constant", dt::Double, std::vector<double>(64, -2.5)),
  };
  for (const auto& c : cases) {
    // Each case is laid out as a single row, one pixel per sample.
    const auto width = static_cast<std::int32_t>(c.values.size());
    const DataFrame frame = makeFrame(c.type, width, 1, c.data);
    EXPECT_EQ(normalizeToUint8(frame, percentile(c.low, c.high)), sortedPercentileStretch(c.values, c.low, c.high))
        << c.name;
  }
}

// The oracle for frames of a million samples and more: the levels are the percentiles of
// every third sample of each half (the halves are counted at once on two threads), and
// every sample is stretched with them.
Bytes sampledPercentileStretch(const std::vector<double>& samples, double low, double high) {
  // Each half counts from its own start, so the index within the half decides whether a sample is
  // counted.
  const std::size_t middle = samples.size() / 2;
  std::vector<double> counted;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // For 10 samples, with middle 5, indices 0, 3, 5 and 8 are counted.
    if ((i < middle ? i : i - middle) % 3 == 0) counted.push_back(samples[i]);
  }
  return stretchByPercentilesOf(counted, samples, low, high);
}

// Large frames take their levels from every third sample; the extremes, placed where
// no sample is counted, are still shown black and white.
TEST(PercentileStretch, LargeFramesTakeTheirLevelsFromEveryThirdSample) {
  // 2^20 + 3 = 1048579 samples, so kMiddle is 524289.
  constexpr std::size_t kCount = (std::size_t{1} << 20) + 3;
  constexpr std::size_t kMiddle = kCount / 2;
  // The same rule as in sampledPercentileStretch.
  const auto counted = [&](std::size_t i) { return (i < kMiddle ? i : i - kMiddle) % 3 == 0; };
  std::vector<std::uint16_t> unsigned_samples = spread<std::uint16_t>(kCount, 1000, 50000, 30);
  // Index 5 has remainder 2; kCount - 2 is 524288 into the second half, also remainder 2.
  const std::size_t unsigned_min = 5, unsigned_max = kCount - 2;
  unsigned_samples[unsigned_min] = 7;
  unsigned_samples[unsigned_max] = 65000;
  std::vector<std::int16_t> signed_samples = spread<std::int16_t>(kCount, -20000, 20000, 31);
  // kCount - 3 is 524287 into the second half, remainder 1; index 1 has remainder 1.
  const std::size_t signed_min = kCount - 3, signed_max = 1;
  signed_samples[signed_min] = -32000;
  signed_samples[signed_max] = 31000;
  // The extremes must stay uncounted, or they would set the levels instead of clipping.
  for (const std::size_t i : {unsigned_min, unsigned_max, signed_min, signed_max}) ASSERT_FALSE(counted(i)) << i;
  const PercentileCase cases[] = {
      percentileCase("uint16", dt::UInt16, unsigned_samples),
      percentileCase("int16", dt::Int16, signed_samples, 3, 97),
      percentileCase("int16 at 0 and 100 percent", dt::Int16, signed_samples, 0, 100),
  };
  for (const auto& c : cases) {
    const auto width = static_cast<std::int32_t>(c.values.size());
    const Bytes shown = normalizeToUint8(makeFrame(c.type, width, 1, c.data), percentile(c.low, c.high));
    EXPECT_EQ(shown, sampledPercentileStretch(c.values, c.low, c.high)) << c.name;
    const bool is_unsigned = c.type == dt::UInt16;
    // Every counted sample lies inside the spread range, so even at 0 and 100 percent the planted
    // extremes fall outside the levels and clip to 0 and 255.
    EXPECT_EQ(shown[is_unsigned ? unsigned_min : signed_min], 0) << c.name;
    EXPECT_EQ(shown[is_unsigned ? unsigned_max : signed_max], 255) << c.name;
  }
  // The min/max stretch is the whole-range percentile stretch of every sample.
  const DataFrame frame = makeFrame(dt::Int16, static_cast<std::int32_t>(kCount), 1, signed_samples);
  // Min/max takes its levels from every sample, so here -32000 and 31000 set the range, unlike the
  // sampled percentile stretch.
  EXPECT_EQ(normalizeToUint8(frame), sortedPercentileStretch(asDoubles(signed_samples), 0, 100));
}

TEST(PercentileStretch, FullRangeEqualsMinMaxAndFramesWithoutFiniteSamplesStayBlack) {
  const std::vector<std::uint16_t> ramp = spread<std::uint16_t>(6000, 3, 60000, 12);
  const DataFrame frame = makeFrame(dt::UInt16, 100, 60, ramp);
  EXPECT_EQ(normalizeToUint8(frame, percentile(0, 100)), normalizeToUint8(frame));

  const DataFrame nan_frame = makeFrame(dt::Double, 3, 1, std::vector<double>{kNan, kNan, kNan});
  // With only NaN samples every output pixel is 0.
  EXPECT_EQ(normalizeToUint8(nan_frame, percentile()), (Bytes{0, 0, 0}));
  // Without finite samples infinities still clip to the ends.
  const DataFrame inf_frame = makeFrame(dt::Float, 3, 1, std::vector<float>{INFINITY, -INFINITY, NAN});
  EXPECT_EQ(normalizeToUint8(inf_frame, percentile()), (Bytes{255, 0, 0}));
  // Other types are copied under either stretch.
  const DataFrame complex = makeFrame(dt::ComplexFloat, 2, 1, Bytes{9, 200, 1, 1, 1, 1, 1, 1});
  // The output is the first width * height bytes of the buffer, one byte per pixel.
  EXPECT_EQ(normalizeToUint8(complex, percentile()), (Bytes{9, 200}));
}

// --- The one-pass preview equals the two steps ---------------------------------------

struct OnePassCase {
  std::string name;
  DataFrame frame;
  // The box the preview must fit in; 0 x 0 is among the cases.
  std::int32_t max_width, max_height;
};

template <typename T>
DataFrame noisyFrame(nubra::fnd::DataType type, std::int32_t width, std::int32_t height, double low, double high,
                     unsigned seed) {
  return makeFrame(type, width, height, spread<T>(static_cast<std::size_t>(width) * height, low, high, seed));
}

std::vector<OnePassCase> onePassCases() {
  std::vector<float> floats = spread<float>(301 * 203, -1.0, 1.0, 20);
  floats[0] = NAN;  // a leading NaN keeps the min/max stretch black
  floats[500] = NAN;
  std::vector<double> doubles = spread<double>(257 * 129, -1e5, 1e5, 21);
  doubles[77] = kNan;
  // The cases include a 0 x 0 box, frames smaller than their box, and buffers shorter than width *
  // height samples. The test requires only that both paths give the same bytes.
  return {
      {"uint16 2048 x 2048 into 640 x 480", noisyFrame<std::uint16_t>(dt::UInt16, 2048, 2048, 0, 65535, 1), 640, 480},
      {"uint16 12-bit, odd blocks", noisyFrame<std::uint16_t>(dt::UInt16, 1001, 777, 0, 4095, 2), 640, 480},
      {"uint16 few pixels, many values", noisyFrame<std::uint16_t>(dt::UInt16, 13, 11, 0, 65535, 3), 4, 3},
      {"int16 5 x 3 into 2 x 2", noisyFrame<std::int16_t>(dt::Int16, 5, 3, -30000, 30000, 4), 2, 2},
      {"int16 tall", noisyFrame<std::int16_t>(dt::Int16, 3, 999, -500, 500, 5), 640, 480},
      {"int32", noisyFrame<std::int32_t>(dt::Int32, 999, 700, -1e9, 1e9, 6), 640, 480},
      {"uint32", noisyFrame<std::uint32_t>(dt::UInt32, 641, 1, 0, 4e9, 7), 640, 480},
      {"int64", noisyFrame<std::int64_t>(dt::Int64, 300, 200, -1e15, 1e15, 8), 97, 61},
      {"uint64", noisyFrame<std::uint64_t>(dt::UInt64, 211, 100, 0, 1e18, 9), 100, 100},
      {"float with NaN", makeFrame(dt::Float, 301, 203, floats), 64, 64},
      {"double with NaN", makeFrame(dt::Double, 257, 129, doubles), 100, 50},
      {"byte", noisyFrame<std::uint8_t>(dt::Byte, 800, 601, 0, 255, 10), 640, 480},
      {"constant uint16", makeFrame(dt::UInt16, 700, 500, std::vector<std::uint16_t>(350000, 77)), 640, 480},
      {"constant double", makeFrame(dt::Double, 90, 90, std::vector<double>(8100, 3.5)), 7, 7},
      {"not shrunk", noisyFrame<std::uint16_t>(dt::UInt16, 320, 240, 0, 1000, 11), 640, 480},
      {"no box", noisyFrame<std::int32_t>(dt::Int32, 50, 40, -9, 9, 12), 0, 0},
      {"complex copied", makeFrame(dt::ComplexFloat, 40, 30, spread<std::uint8_t>(9600, 0, 255, 13)), 16, 16},
      {"uint16 buffer too short", makeFrame(dt::UInt16, 100, 100, Bytes(5001, 3)), 30, 30},
      {"byte buffer too short", makeFrame(dt::Byte, 100, 100, Bytes(77, 3)), 30, 30},
  };
}

TEST(PreviewGray, OnePassEqualsNormaliseThenDownscale) {
  for (const auto& c : onePassCases()) {
    // Each frame is checked under min/max and two percentile stretches.
    for (const PreviewStretch& stretch : {minMax(), percentile(), percentile(2, 98)}) {
      const std::string name = c.name + (stretch.mode == StretchMode::MinMax ? " (min/max)" : " (percentile)");
      // Starting from -1 means an output left unset fails the size check.
      std::int32_t width = -1, height = -1;
      const Bytes one_pass = previewGray(c.frame, stretch, c.max_width, c.max_height, width, height);
      std::int32_t expected_width = -1, expected_height = -1;
      // fitPreviewSize gives the size the one-pass preview must report.
      fitPreviewSize(c.frame.width, c.frame.height, c.max_width, c.max_height, expected_width, expected_height);
      ASSERT_EQ(width, expected_width) << name;
      ASSERT_EQ(height, expected_height) << name;
      const Bytes full = normalizeToUint8(c.frame, stretch);
      // When the preview keeps the frame size, the two-step result is the full normalised image
      // without a downscale call.
      const Bytes two_step = width == c.frame.width && height == c.frame.height
                                 ? full
                                 : downscaleGray(full.data(), c.frame.width, c.frame.height, width, height);
      ASSERT_EQ(one_pass, two_step) << name;
    }
  }
}

TEST(PreviewGray, FramesWithoutPixelsGiveNothing) {
  std::int32_t width = 0, height = 0;
  // A zero-width frame gives no bytes and reports the frame's own 0 x 5.
  EXPECT_TRUE(previewGray(makeFrame(dt::UInt16, 0, 5, Bytes(10, 1)), percentile(), 640, 480, width, height).empty());
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 5);
  // A negative width also gives no bytes; the reported size is not checked here.
  EXPECT_TRUE(previewGray(makeFrame(dt::Int64, -3, 5, Bytes(120, 1)), minMax(), 640, 480, width, height).empty());
}

// --- The encoder -----------------------------------------------------------------------

TEST(EncodeGrayToJpeg, WritesOneGreyComponentOfTheImageSize) {
  struct SizeCase {
    std::int32_t width, height;
    int quality;
  };
  // Qualities 0 and 250 lie outside 1 to 100; only a readable header of the right size is
  // required.
  const SizeCase cases[] = {{480, 480, 85}, {640, 360, 90}, {1, 1, 50}, {7, 3, 100}, {17, 1000, 1}, {33, 9, 0},
                            {33, 9, 250}};
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality);
    Bytes image(static_cast<std::size_t>(c.width) * c.height);
    // i * 7 wraps modulo 256, giving varied pixel values.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    std::string error;
    // On failure readJpegHeader writes the reason into error, which the assertion message prints.
    const auto header = readJpegHeader(encodeGrayToJpeg(image, c.width, c.height, c.quality), &error);
    ASSERT_TRUE(header) << name << ": " << error;
    EXPECT_EQ(header->width, c.width) << name;
    EXPECT_EQ(header->height, c.height) << name;
    EXPECT_EQ(header->components, 1) << name;
  }
}

TEST(EncodeFrameToJpeg, PercentilePreviewIsAGreyJpegOfTheBoxedSize) {
  std::int32_t width = 0, height = 0;
  // 1920 x 1080 in a 640 x 480 box is bounded by width: 1080 * 640 / 1920 = 360, giving 640 x 360.
  const Bytes jpeg = encodeFrameToJpeg(hotPixelFrame(1920, 1080, 65535), 85, 640, 480, percentile(), width, height);
  const auto header = readJpegHeader(jpeg);
  ASSERT_TRUE(header);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 360);
  EXPECT_EQ(header->width, 640);
  EXPECT_EQ(header->height, 360);
  EXPECT_EQ(header->components, 1);
}

}  // namespace
