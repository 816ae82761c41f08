/*
 * Tests of SlidingWindowStats, a ring of `window` samples whose summary is the mean, the sample
 * standard deviation (divided by count - 1), min and max of the samples held, and of
 * bytesPerSample and frameByteCount. Worked cases: after 1, 2, 3, 10 in a window of 3 only 2, 3,
 * 10 remain, mean 5, squared deviations 9 + 4 + 25 = 38, divided by 2 gives 19, so stddev
 * sqrt(19). An empty window summarises as zeros.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "vistar/server/camera_server.hpp"
#include "vistar/server/pixel_size.hpp"

namespace {

using Window = vistar::server::CameraServer::SlidingWindowStats;

TEST(SlidingWindowStats, SummariesOverTheValidSamples) {
  struct Case {
    const char* what;
    int window;
    std::vector<double> added;
    double mean, stddev, min, max;
    int count;
  };
  const Case cases[] = {
      {"empty", 3, {}, 0, 0, 0, 0, 0},
      {"one sample has no spread", 3, {5}, 5, 0, 5, 5, 1},
      {"sample standard deviation", 3, {1, 2, 3}, 2, 1, 1, 3, 3},
      {"oldest sample overwritten", 3, {1, 2, 3, 10}, 5, std::sqrt(19.0), 2, 10, 3},
      {"negative values", 4, {-1, -3}, -2, std::sqrt(2.0), -3, -1, 2},
      {"window below one holds one sample", 0, {4, 7}, 7, 0, 7, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window window;
    window.reset(c.window);
    for (double value : c.added) window.add(value);
    const Window::Summary s = window.compute();
    EXPECT_EQ(window.count, c.count);
    EXPECT_DOUBLE_EQ(s.mean, c.mean);
    EXPECT_NEAR(s.stddev, c.stddev, 1e-12);
    EXPECT_DOUBLE_EQ(s.min, c.min);
    EXPECT_DOUBLE_EQ(s.max, c.max);
  }
}

TEST(SlidingWindowStats, ResetEmptiesAndResizes) {
  Window window;
  window.reset(2);
  window.add(1);
  window.add(2);
  window.add(3);
  // In a window of 2 the position goes 0, 1, 0, 1 after three adds.
  EXPECT_EQ(window.position, 1);
  window.reset(5);
  EXPECT_EQ(window.samples.size(), 5u);
  EXPECT_EQ(window.count, 0);
  EXPECT_EQ(window.position, 0);
  // After reset the window is empty and max is 0.
  EXPECT_DOUBLE_EQ(window.compute().max, 0.0);
}

TEST(PixelSize, BytesPerSampleAndFrameByteCount) {
  namespace dt = nubra::fnd::datatype;
  // String, Complex and Unspecified count as one byte per sample.
  const std::pair<nubra::fnd::DataType, int> sizes[] = {
      {dt::Byte, 1},   {dt::Char, 1},   {dt::Bool, 1},    {dt::Int16, 2},  {dt::UInt16, 2},
      {dt::Int32, 4},  {dt::UInt32, 4}, {dt::Float, 4},   {dt::Int64, 8},  {dt::UInt64, 8},
      {dt::Double, 8}, {dt::String, 1}, {dt::Complex, 1}, {dt::Unspecified, 1},
  };
  for (const auto& [type, size] : sizes) {
    EXPECT_EQ(vistar::server::bytesPerSample(type), size) << nubra::fnd::GetDataTypeStr2(type);
  }
  // 100 * 100 * 2 bytes = 20000; 2048 * 2048 * 8 = 33554432.
  EXPECT_EQ(vistar::server::frameByteCount(100, 100, dt::UInt16), 20000);
  EXPECT_EQ(vistar::server::frameByteCount(2048, 2048, dt::Double), 33554432);
  // The product is taken in 64 bits.
  EXPECT_EQ(vistar::server::frameByteCount(65536, 65536, dt::UInt32), 17179869184LL);
  EXPECT_EQ(vistar::server::frameByteCount(0, 100, dt::UInt16), 0);
  // A negative width gives a negative count rather than an error.
  EXPECT_LT(vistar::server::frameByteCount(-2, 100, dt::Byte), 0);
  // INT32_MIN squared is 2^62, times 8 is 2^65, beyond 64 bits, so -1 is answered.
  EXPECT_EQ(vistar::server::frameByteCount(INT32_MIN, INT32_MIN, dt::Double), -1);  // would overflow 64 bits
  // INT32_MAX squared times 1 still fits in 64 bits.
  EXPECT_EQ(vistar::server::frameByteCount(INT32_MAX, INT32_MAX, dt::Byte), 4611686014132420609LL);
}

}  // namespace
