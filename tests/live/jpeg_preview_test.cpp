/*
 * Tests the JPEG preview path. encodeFrameToJpeg stretches a frame to 8 bits, shrinks it into a
 * bounding box and encodes it, and encodeGrayToJpeg checks sizes. Split encoding encodes the top
 * and bottom of a large image separately and joins them with one restart marker at the seam.
 * Results are checked by parsing the header with readJpegHeader and by decoding with stb_image,
 * comparing pixels with known content or with a whole-image encoding.
 */
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_builder.hpp"
#include "jpeg_markers.hpp"
#include "live/preview/jpeg_halves.hpp"
#include "vistar/server/preview.hpp"

namespace {

using namespace vistar::server;
using vistar::test::makeFrame;
using vistar::test::readJpegHeader;
namespace dt = nubra::fnd::datatype;
using Bytes = std::vector<std::uint8_t>;

// A UInt16 frame whose values rise along each row.
DataFrame gradientFrame(std::int32_t width, std::int32_t height) {
  // Each row runs 100, 101, … 100 + width − 1, so the stretched image is a horizontal ramp; a
  // width of 10000 still fits 16 bits.
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(100 + i % width);
  return makeFrame(dt::UInt16, width, height, samples);
}

struct Decoded {
  int width = 0, height = 0;
  Bytes grey;
};

Decoded decodeGrey(const Bytes& jpeg) {
  Decoded d;
  int components = 0;
  // Asking for one channel makes the decoder return grey bytes whatever the file's component
  // count. The buffer is freed with stbi_image_free, and grey stays empty if decoding fails.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &d.width, &d.height, &components, 1),
      stbi_image_free);
  if (pixels) d.grey.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(d.width) * d.height);
  return d;
}

struct BoxCase {
  std::int32_t width, height, max_width, max_height;
  std::int32_t expected_width, expected_height;
};

TEST(EncodeFrameToJpeg, FitsTheBoundingBoxKeepingTheAspectRatio) {
  // The cases fit the smaller of the two scale ratios and truncate. For 800 × 601 into 640 × 480
  // the ratio is 480/601 ≈ 0.799, and 800 × 0.799 ≈ 638.9 becomes 638. For 999 × 700 the width
  // ratio 640/999 applies, and 700 × 0.641 ≈ 448.4 becomes 448.
  const BoxCase cases[] = {
      {1920, 1080, 640, 480, 640, 360},
      {800, 601, 640, 480, 638, 480},
      {999, 700, 640, 480, 640, 448},
      {2048, 2048, 640, 480, 480, 480},
      {641, 1, 640, 480, 640, 1},
      {320, 240, 640, 480, 320, 240},  // never enlarged
      {640, 480, 640, 480, 640, 480},  // exactly the box
      {10000, 1, 640, 480, 640, 1},
      {1, 10000, 640, 480, 1, 480},    // a side below 1 becomes 1
      {50, 500, 100, 100, 10, 100},
      {1920, 1080, 0, 480, 1920, 1080},  // a bound of 0 or less disables shrinking
      {1920, 1080, 640, 0, 1920, 1080},
      {1920, 1080, -1, -1, 1920, 1080},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " into " +
                             std::to_string(c.max_width) + "x" + std::to_string(c.max_height);
    // Set to an impossible size so the test notices if the outputs are not written.
    std::int32_t w = -7, h = -7;
    const Bytes jpeg = encodeFrameToJpeg(gradientFrame(c.width, c.height), 85, c.max_width, c.max_height, w, h);
    EXPECT_EQ(w, c.expected_width) << name;
    EXPECT_EQ(h, c.expected_height) << name;
    std::string error;
    const auto header = readJpegHeader(jpeg, &error);
    ASSERT_TRUE(header) << name << ": " << error;
    EXPECT_EQ(header->width, c.expected_width) << name;
    EXPECT_EQ(header->height, c.expected_height) << name;
  }
}

TEST(EncodeFrameToJpeg, PreviewShowsTheStretchedAndShrunkFrame) {
  // Left half dark, right half bright: after stretching the halves are black and white,
  // and they stay so through the box filter and the encoder.
  struct ContentCase {
    std::int32_t width, height, max_width, max_height;
  };
  // The last case has no box, so the 96 × 96 frame is encoded at full size; the 1280-wide frame is
  // halved to 640 × 32.
  const ContentCase cases[] = {{64, 32, 640, 480}, {1280, 64, 640, 480}, {96, 96, 0, 0}};
  for (const auto& c : cases) {
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(c.width) * c.height);
    // 1000 and 3000 are the only values, so the stretch maps them to 0 and 255.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int32_t>(i % c.width) < c.width / 2 ? 1000 : 3000;
    std::int32_t w = 0, h = 0;
    const Bytes jpeg = encodeFrameToJpeg(makeFrame(dt::UInt16, c.width, c.height, samples), 90, c.max_width,
                                         c.max_height, w, h);
    const Decoded d = decodeGrey(jpeg);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    ASSERT_FALSE(d.grey.empty());
    for (int y = 0; y < h; ++y) {
      // Away from the edge, where the encoder's blocks blur the step.
      EXPECT_LE(d.grey[static_cast<std::size_t>(y) * w + 2], 8) << c.width << " row " << y;
      EXPECT_GE(d.grey[static_cast<std::size_t>(y) * w + w - 3], 247) << c.width << " row " << y;
    }
  }
}

TEST(EncodeFrameToJpeg, QualityReachesTheEncoder) {
  std::vector<std::uint16_t> noise(256 * 256);
  std::mt19937 rng(3);
  for (auto& s : noise) s = static_cast<std::uint16_t>(rng());
  // 256 × 256 fits the box, so both encodings see the same unshrunk noise and only the quality
  // differs; at quality 10 the file must be under half the size of the quality-95 file.
  const DataFrame frame = makeFrame(dt::UInt16, 256, 256, noise);
  std::int32_t w = 0, h = 0;
  const Bytes low = encodeFrameToJpeg(frame, 10, 640, 480, w, h);
  const Bytes high = encodeFrameToJpeg(frame, 95, 640, 480, w, h);
  ASSERT_TRUE(readJpegHeader(low));
  ASSERT_TRUE(readJpegHeader(high));
  EXPECT_LT(low.size() * 2, high.size());
}

struct SafetyCase {
  std::string name;
  DataFrame frame;
  std::int32_t max_width, max_height;
  bool expect_jpeg;
  std::int32_t expected_width, expected_height;
};

TEST(EncodeFrameToJpeg, OddFramesGiveNoPreviewOrASafeOne) {
  // w and h report the frame's own size even when no JPEG is made. A frame 70000 pixels wide fails
  // only without a box. Short or empty buffers, NaN samples and a complex type still give a JPEG
  // of the expected size.
  const SafetyCase cases[] = {
      {"no pixels", makeFrame(dt::Byte, 0, 0, Bytes{}), 640, 480, false, 0, 0},
      {"width 0, tall", makeFrame(dt::UInt16, 0, 1000, Bytes(64, 1)), 640, 480, false, 0, 1000},
      {"negative width", makeFrame(dt::Byte, -5, 10, Bytes(50, 1)), 640, 480, false, -5, 10},
      {"negative height, no box", makeFrame(dt::Byte, 5, -10, Bytes(50, 1)), 0, 0, false, 5, -10},
      {"wider than a JPEG can be", makeFrame(dt::Byte, 70000, 1, Bytes(70000, 9)), 0, 0, false, 70000, 1},
      {"wide frame shrunk into the box", makeFrame(dt::Byte, 70000, 1, Bytes(70000, 9)), 640, 480, true, 640, 1},
      {"uint16 buffer far too short", makeFrame(dt::UInt16, 100, 100, Bytes{1, 2, 3}), 640, 480, true, 100, 100},
      {"byte frame without buffer", makeFrame(dt::Byte, 2, 2, Bytes{}), 640, 480, true, 2, 2},
      {"double frame of NaN", makeFrame(dt::Double, 3, 3, std::vector<double>(9, std::nan(""))), 640, 480, true, 3, 3},
      {"complex type copied", makeFrame(dt::ComplexDouble, 8, 8, Bytes(1024, 200)), 4, 4, true, 4, 4},
  };
  for (const auto& c : cases) {
    std::int32_t w = -7, h = -7;
    const Bytes jpeg = encodeFrameToJpeg(c.frame, 85, c.max_width, c.max_height, w, h);
    EXPECT_EQ(w, c.expected_width) << c.name;
    EXPECT_EQ(h, c.expected_height) << c.name;
    if (!c.expect_jpeg) {
      EXPECT_TRUE(jpeg.empty()) << c.name;
      continue;
    }
    const auto header = readJpegHeader(jpeg);
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(header->width, c.expected_width) << c.name;
    EXPECT_EQ(header->height, c.expected_height) << c.name;
  }
}

TEST(EncodeGrayToJpeg, RefusesImagesThatDoNotMatchTheirSize) {
  // A 15-byte buffer for 4 × 4, an empty buffer for 1 × 1, a zero height and a width of 65536 are
  // each refused.
  EXPECT_TRUE(encodeGrayToJpeg(Bytes(15, 0), 4, 4, 85).empty());
  EXPECT_TRUE(encodeGrayToJpeg(Bytes{}, 1, 1, 85).empty());
  EXPECT_TRUE(encodeGrayToJpeg(Bytes(16, 0), 4, 0, 85).empty());
  EXPECT_TRUE(encodeGrayToJpeg(Bytes(65536, 0), 65536, 1, 85).empty());
  // The encoder's largest side is 65500 pixels.
  EXPECT_TRUE(encodeGrayToJpeg(Bytes(65501, 0), 1, 65501, 85).empty());
  // The largest allowed side, in a single row.
  const auto header = readJpegHeader(encodeGrayToJpeg(Bytes(65500, 7), 65500, 1, 85));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 65500);
  EXPECT_EQ(header->height, 1);
}

// A grey image with a gradient and noise, so that every block has content.
Bytes noisyGrey(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes image(static_cast<std::size_t>(width) * height);
  // A row ramp of half a level per column plus noise from 0 to 63.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i % width) / 2 + rng() % 64);
  return image;
}

// Rows from first up to, but not including, last, as one row-major buffer.
Bytes rowsOf(const Bytes& image, std::int32_t width, std::int32_t first, std::int32_t last) {
  return Bytes(image.begin() + static_cast<std::ptrdiff_t>(first) * width,
               image.begin() + static_cast<std::ptrdiff_t>(last) * width);
}

std::size_t countMarker(const Bytes& jpeg, std::uint8_t marker) {
  std::size_t n = 0;
  // Counts every 0xFF followed by the marker byte; byte stuffing keeps such pairs out of the
  // entropy-coded data.
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) n += jpeg[i] == 0xFF && jpeg[i + 1] == marker;
  return n;
}

TEST(JpegHalves, SeamRowIsAWholeBlockRowAtOrPastTheMiddle) {
  // For the heights that are cut, the seam is the smallest multiple of 8 not below half the
  // height: 481 gives 240.5, so 248, and 17 gives 8.5, so 16. A seam of 0 means no cut. At width
  // 65500 a block row holds 8188 blocks, so a 32-row top holds 4 × 8188 = 32752 blocks, within a
  // 16-bit restart interval. A 200-row image would need a 104-row top of 13 × 8188 = 106444
  // blocks.
  const struct {
    std::int32_t width, height, seam;
  } cases[] = {
      {480, 480, 240}, {640, 481, 248}, {100, 16, 8}, {100, 17, 16}, {100, 24, 16},
      {100, 15, 0},       // too short to cut
      {0, 480, 0},        // no image
      {65500, 64, 32},    // 8188 blocks a row: four block rows fit one restart interval
      {65500, 200, 0},    // the top's blocks would not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preview::jpegSeamRow(c.width, c.height), c.seam) << c.width << "x" << c.height;
  }
}

// Encoded in halves and joined, an image decodes to exactly the pixels of the image
// encoded whole (sizes below the threshold for halves, so the whole is encoded in one go).
TEST(JpegHalves, JoinedHalvesDecodeToTheWholeImage) {
  const struct {
    std::int32_t width, height;
  } sizes[] = {{200, 150}, {203, 150}, {64, 17}, {64, 16}, {9, 31}};
  for (const auto& size : sizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    const Bytes image = noisyGrey(size.width, size.height, 7);
    const std::int32_t seam = preview::jpegSeamRow(size.width, size.height);
    ASSERT_GT(seam, 0) << name;
    // Both halves share width and quality, which the mismatch test shows the join needs.
    const Bytes top = encodeGrayToJpeg(rowsOf(image, size.width, 0, seam), size.width, seam, 85);
    const Bytes bottom =
        encodeGrayToJpeg(rowsOf(image, size.width, seam, size.height), size.width, size.height - seam, 85);
    const Bytes joined = preview::joinJpegHalves(top, bottom, size.width, seam, size.height);
    ASSERT_FALSE(joined.empty()) << name;
    EXPECT_EQ(countMarker(joined, 0xDD), 1u) << name;  // the restart interval
    EXPECT_EQ(countMarker(joined, 0xD0), 1u) << name;  // the one restart, at the seam
    const Decoded whole = decodeGrey(encodeGrayToJpeg(image, size.width, size.height, 85));
    const Decoded decoded = decodeGrey(joined);
    EXPECT_EQ(decoded.width, size.width) << name;
    EXPECT_EQ(decoded.height, size.height) << name;
    ASSERT_FALSE(whole.grey.empty()) << name;
    EXPECT_EQ(decoded.grey, whole.grey) << name;
  }
}

TEST(JpegHalves, HalvesThatDoNotFitTogetherAreNotJoined) {
  // The unchanged pair must join, so each failing case below differs from it in one respect.
  const Bytes image = noisyGrey(64, 40, 3);
  const Bytes top = encodeGrayToJpeg(rowsOf(image, 64, 0, 24), 64, 24, 85);
  const Bytes bottom = encodeGrayToJpeg(rowsOf(image, 64, 24, 40), 64, 16, 85);
  ASSERT_FALSE(preview::joinJpegHalves(top, bottom, 64, 24, 40).empty());
  // Each case changes one thing: the bottom's quality or width; a seam of 20, which is not a
  // multiple of 8; a height of 60 where the halves hold 24 + 16 = 40 rows; or a top that is not a
  // JPEG, is cut 40 bytes short, or is empty.
  const struct {
    const char* name;
    Bytes top, bottom;
    std::int32_t width, seam, height;
  } cases[] = {
      {"other quality", top, encodeGrayToJpeg(rowsOf(image, 64, 24, 40), 64, 16, 50), 64, 24, 40},
      {"other width", top, encodeGrayToJpeg(rowsOf(image, 64, 24, 40), 32, 32, 85), 64, 24, 40},
      {"seam inside a block row", top, bottom, 64, 20, 40},
      {"bottom taller than the top", top, bottom, 64, 24, 60},
      {"not a JPEG file", Bytes(200, 0x55), bottom, 64, 24, 40},
      {"cut short", Bytes(top.begin(), top.end() - 40), bottom, 64, 24, 40},
      {"empty", Bytes{}, bottom, 64, 24, 40},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(preview::joinJpegHalves(c.top, c.bottom, c.width, c.seam, c.height).empty()) << c.name;
  }
}

// Large images take the halves: the file has its restart at the seam and shows the image.
TEST(JpegHalves, LargeImagesAreEncodedInHalves) {
  const Bytes image = noisyGrey(480, 480, 11);
  // At 480 × 480 the encoder splits by itself, so a single RST0 appears without calling the join.
  const Bytes jpeg = encodeGrayToJpeg(image, 480, 480, 85);
  EXPECT_EQ(countMarker(jpeg, 0xD0), 1u);
  const Decoded decoded = decodeGrey(jpeg);
  ASSERT_EQ(decoded.grey.size(), image.size());
  double error = 0;
  // The mean absolute difference per pixel, measured against the original image rather than a
  // whole-image encoding.
  for (std::size_t i = 0; i < image.size(); ++i) error += std::abs(int{decoded.grey[i]} - int{image[i]});
  EXPECT_LT(error / static_cast<double>(image.size()), 12.0);  // quality 85 on noise of 64 levels
}

TEST(JpegWriteCallback, AppendsEachPieceInOrder) {
  Bytes out;
  std::uint8_t first[] = {1, 2, 3};
  std::uint8_t second[] = {4, 5};
  // Sizes of 0 and below, and a null output, add nothing; only the first and last calls append.
  jpegWriteCallback(&out, first, 3);
  jpegWriteCallback(&out, second, 0);
  jpegWriteCallback(&out, second, -1);
  jpegWriteCallback(&out, second, 2);
  jpegWriteCallback(nullptr, second, 2);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5}));
}

}  // namespace
