/*
 * Checks the pixel format table: known names map to a DataType and bytes per pixel without
 * logging, unknown names fall back to one byte with a warning from each call, and DataTypes map
 * back to a format name.
 */
#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "vistar/genicam/pixel_format.hpp"

namespace vistar::genicam {
namespace {

namespace dt = nubra::fnd::datatype;
using vistar::test::captureLog;

TEST(PixelFormat, KnownNamesGiveTheirTypeAndSizeSilently) {
  struct Case {
    const char* name;
    nubra::fnd::DataType type;
    int bytes;
  };
  // Packed and 10 to 14 bit formats report two bytes per pixel, and the three-channel formats
  // three bytes of type Byte.
  const Case cases[] = {
      {"Mono8", dt::Byte, 1},   {"Mono10", dt::UInt16, 2},       {"Mono12", dt::UInt16, 2},
      {"Mono16", dt::UInt16, 2}, {"Mono12Packed", dt::UInt16, 2}, {"Mono32", dt::UInt32, 4},
      {"Mono14", dt::UInt16, 2}, {"BayerRG8", dt::Byte, 1},       {"BayerGB12", dt::UInt16, 2},
      {"BayerBG16", dt::UInt16, 2}, {"RGB8", dt::Byte, 3},        {"BGR8", dt::Byte, 3},
  };
  auto& log = captureLog();
  for (const Case& c : cases) {
    EXPECT_EQ(pixelFormatToDataType(c.name), c.type) << c.name;
    EXPECT_EQ(bytesPerPixel(c.name), c.bytes) << c.name;
    EXPECT_TRUE(isKnownPixelFormat(c.name)) << c.name;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(PixelFormat, UnknownNamesFallBackToOneByteWithWarnings) {
  // Names must match exactly, so a lower-case name, a trailing space or an empty string is
  // unknown.
  for (const char* name : {"mono8", "YUV422_8", "BayerRG8 ", "", "Mono8 "}) {
    auto& log = captureLog();
    EXPECT_FALSE(isKnownPixelFormat(name)) << name;
    EXPECT_EQ(pixelFormatToDataType(name), dt::Byte) << name;
    EXPECT_EQ(log.count(std::string("WARNING")), 1u);
    EXPECT_TRUE(log.contains(std::string("Unknown PixelFormat '") + name + "', defaulting to BYTE")) << name;
    EXPECT_EQ(bytesPerPixel(name), 1) << name;
    // Each of the two lookups writes its own warning, so the count rises from one to two.
    EXPECT_EQ(log.count(std::string("WARNING")), 2u);
    EXPECT_TRUE(log.contains(std::string("Unknown PixelFormat '") + name + "', assuming 1 byte/pixel")) << name;
  }
}

TEST(PixelFormat, DataTypeToName) {
  const std::pair<nubra::fnd::DataType, const char*> cases[] = {
      {dt::Int16, "Mono16"},  {dt::UInt16, "Mono16"}, {dt::Int32, "Mono32"},   {dt::UInt32, "Mono32"},
      {dt::Float, "Mono32"},  {dt::Byte, "Mono8"},    {dt::Int64, "Mono8"},    {dt::UInt64, "Mono8"},
      {dt::Double, "Mono8"},  {dt::Bool, "Mono8"},    {dt::String, "Mono8"},   {dt::ComplexFloat, "Mono8"},
      {dt::Unspecified, "Mono8"}, {static_cast<nubra::fnd::DataType>(12345), "Mono8"},
  };
  // 16-bit integer types give Mono16, 32-bit integers and Float give Mono32, and any other value,
  // even one without a name, gives Mono8.
  for (const auto& [type, name] : cases) EXPECT_EQ(dataTypeToPixelFormat(type), name) << type;
}

}  // namespace
}  // namespace vistar::genicam
