// How each pixel format's frames are delivered.

#include <gtest/gtest.h>

#include "frame_format.hpp"

namespace vistar::aravis {
namespace {

namespace dt = nubra::fnd::datatype;

// Mono10 and Mono12 are delivered in 16-bit samples of 2 bytes. Bayer formats count one sample per
// pixel. RGB8 and BGR8 take 3 bytes as 3 samples.
TEST(FrameFormat, UnpackedFormatsGiveTheirSampleTypeAndCount) {
  struct Case {
    const char* name;
    nubra::fnd::DataType type;
    int bytes;
    int samples;
  };
  const Case cases[] = {
      {"Mono8", dt::Byte, 1, 1},      {"Mono10", dt::UInt16, 2, 1},   {"Mono12", dt::UInt16, 2, 1},
      {"Mono16", dt::UInt16, 2, 1},   {"BayerGR8", dt::Byte, 1, 1},   {"BayerRG12", dt::UInt16, 2, 1},
      {"RGB8", dt::Byte, 3, 3},       {"BGR8", dt::Byte, 3, 3},       {"Mono32", dt::UInt32, 4, 1},
  };
  for (const Case& c : cases) {
    const std::optional<FrameFormat> format = frameFormatFor(c.name);
    ASSERT_TRUE(format) << c.name;
    EXPECT_EQ(format->name, c.name);
    EXPECT_EQ(format->data_type, c.type) << c.name;
    EXPECT_EQ(format->bytes_per_pixel, c.bytes) << c.name;
    EXPECT_EQ(format->samples_per_pixel, c.samples) << c.name;
  }
}

TEST(FrameFormat, PackedAndUnknownFormatsAreNotDelivered) {
  // Packed formats (a "Packed" or "p" suffix), formats not listed and names in the wrong case all
  // give nullopt.
  for (const char* name : {"Mono12Packed", "Mono10p", "BayerRG12p", "YUV422_8", "", "mono8"})
    EXPECT_FALSE(frameFormatFor(name)) << name;
  EXPECT_TRUE(isPackedPixelFormat("Mono12Packed"));
  EXPECT_TRUE(isPackedPixelFormat("Mono10p"));
  EXPECT_FALSE(isPackedPixelFormat("Mono16"));
  // A bare "p" is not counted as a packed format.
  EXPECT_FALSE(isPackedPixelFormat("p"));
}

}  // namespace
}  // namespace vistar::aravis
