// Hostile files cost what their bytes cost: headers declaring more than the file
// holds, truncated data, extreme HDU and plane numbers. Each request gets a clear
// answer instead of a large allocation, a long read or a loop without end; and the
// plane preview's stretches and shrinking.

#include <cmath>
#include <cstring>

#include "crafted_fits.hpp"
#include "files_fixture.hpp"

namespace vistar::test {
namespace {

// Builds hostile FITS byte strings, writes each to the recording directory as f.fits, posts it to
// a recording endpoint and compares the JSON answer with the expected one, either exactly or by
// prefix. The same file name is overwritten for every case. Each case holds the file, the
// endpoint, extra request fields and the expected answer. A second test sends extreme HDU and
// frame numbers against the RecordedFiles samples. Two more tests decode the preview JPEG to check
// that a percentile stretch keeps a hot pixel from flattening the image, and that a
// 4100-pixel-wide plane is shrunk by a whole factor.
struct CraftedCase {
  const char* what;
  std::string bytes;     // the file
  const char* endpoint;
  std::string fields;    // before "file"
  std::string expected;  // the whole answer, or its start when it ends in "*"
};

// A binary table HDU named TIMESTAMPS of `rows` 8-byte rows, holding `data` bytes.
std::string timestampTable(long long rows, std::size_t data) {
  // The header declares NAXIS1 * rows bytes of data, but only `data` bytes follow it. For 10^8
  // rows that is 800,000,000 bytes declared against 5760 held.
  return fitsHeader({card("XTENSION", "'BINTABLE'"), card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", 8),
                     card("NAXIS2", rows), card("PCOUNT", 0), card("GCOUNT", 1), card("TFIELDS", 1),
                     card("TTYPE1", "'FRAME_ID'"), card("TFORM1", "'K       '"), card("EXTNAME", "'TIMESTAMPS'")}) +
         fitsData(data);
}

// Only a header is returned, with no data block after it. A 100 x 100 8-bit extension therefore
// declares 10,000 bytes that the file does not hold.
std::string imageExtension(int bitpix, long long width, long long height) {
  return fitsHeader({card("XTENSION", "'IMAGE   '"), card("BITPIX", bitpix), card("NAXIS", 2), card("NAXIS1", width),
                     card("NAXIS2", height), card("PCOUNT", 0), card("GCOUNT", 1)});
}

using Crafted = RecordingTest;

TEST_F(Crafted, DeclaredSizesAreCheckedAgainstTheFile) {
  const std::string truncated = R"({"status":"error","message":"File is truncated or corrupt"})";
  const std::string huge = imageHeader(-32, {16384, 16384, 2});  // 2 GiB declared, 2880 bytes held
  // 100 x 100 16-bit pixels declare 20,000 bytes of data, but only one 2880-byte block is held.
  const std::string short_data = imageHeader(16, {100, 100}) + fitsData(2880);
  const std::string short_extension = emptyPrimary() + imageExtension(8, 100, 100);
  const std::string many_rows = emptyPrimary() + timestampTable(100000000, 5760);  // 10^8 rows in 8.6 KB
  const long long big = 4611686018427387904LL;  // 2^62: the products overflow 64 bits
  const std::string overflowing = imageHeader(8, {big, big, big});
  // A preview of a file whose data is short answers "truncated", while info and header only read
  // headers, so they still succeed and count the truncated HDU. An expected answer ending in "*"
  // is matched as a prefix.
  const CraftedCase cases[] = {
      {"huge image: preview", huge, "/recording/image", "", truncated},
      {"huge image: info reads headers only", huge, "/recording/info", "",
       R"({"status":"ok","file":"f.fits","num_hdus":1,"hdus":[{"hdu":1,"type":"image","naxis":3,"width":16384,"height":16384,"depth":2,"bitpix":-32}]})"},
      {"truncated data: preview", short_data, "/recording/image", "", truncated},
      {"truncated extension: preview", short_extension, "/recording/image", R"("hdu":2)", truncated},
      {"truncated extension: info", short_extension, "/recording/info", "", R"({"status":"ok","file":"f.fits","num_hdus":2,*)"},
      {"truncated extension: header", short_extension, "/recording/header", "", R"({"status":"ok","file":"f.fits","num_hdus":2,*)"},
      {"10^8 rows", many_rows, "/recording/timestamps", "", truncated},
      {"10^8 rows: listed without reading them", many_rows, "/recording/info", "", R"({"status":"ok","file":"f.fits","num_hdus":2,*)"},
      {"axes whose product overflows", overflowing, "/recording/image", "",
       R"({"status":"error","message":"Invalid image dimensions"})"},
      {"not FITS at all", std::string(5000, 'x'), "/recording/info", "", R"({"status":"error","message":"Cannot open FITS file"})"},
  };
  // The server is started once, and each case then replaces f.fits before its request.
  startServer();
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(root_ / "f.fits", c.bytes);
    const std::string answer = post(c.endpoint, fileBody("f.fits", c.fields));
    // An expected answer ending in '*' is a prefix without its star; rfind(prefix, 0) returns 0
    // only when the answer starts with it. An empty expected answer is compared exactly.
    if (!c.expected.empty() && c.expected.back() == '*') {
      EXPECT_EQ(answer.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << answer;
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }
}

using CraftedNumbers = RecordedFiles;

// HDU numbers above the file's count, including values past 32 or 64 bits, are rejected. Negative
// HDU numbers fall back to HDU 1. Frame numbers are clamped into the cube's planes: 2147483647 and
// larger give the last plane (4 of 0..4), and -2147483649 gives plane 0.
TEST_F(CraftedNumbers, HduAndPlaneNumbersAtTheirExtremes) {
  const std::string invalid = R"({"status":"error","message":"Invalid HDU number"})";
  // The mef sample has 3 HDUs, so "hdu":4 is the first invalid number.
  const std::string mef_start = R"({"status":"ok","file":")" + mef().string() + R"(","num_hdus":3,"hdus":[)";
  struct Case {
    const char* endpoint;
    fs::path file;
    std::string fields;
    std::string expected_start;
  };
  // The cube holds 5 planes, so the last frame index is 4.
  const std::string cube_plane = R"({"status":"ok","width":256,"height":192,"depth":5,"frame":)";
  const Case cases[] = {
      {"/recording/header", mef(), R"("hdu":4)", invalid},
      {"/recording/header", mef(), R"("hdu":2147483647)", invalid},
      {"/recording/header", mef(), R"("hdu":2147483648)", invalid},
      {"/recording/header", mef(), R"("hdu":99999999999999999999999)", invalid},
      {"/recording/header", mef(), R"("hdu":-2147483649)", mef_start + R"({"hdu":1,)"},
      {"/recording/header", mef(), R"("hdu":3)", mef_start + R"({"hdu":3,)"},
      {"/recording/image", mef(), R"("hdu":2147483648)", invalid},
      {"/recording/image", mef(), R"("hdu":-99999999999)", R"({"status":"ok","width":256,"height":192,"depth":1,"frame":0,)"},
      {"/recording/image", cube(), R"("frame":2147483647)", cube_plane + "4,"},
      {"/recording/image", cube(), R"("frame":2147483648)", cube_plane + "4,"},
      {"/recording/image", cube(), R"("frame":99999999999999999999999)", cube_plane + "4,"},
      {"/recording/image", cube(), R"("frame":-2147483649)", cube_plane + "0,"},
  };
  for (const Case& c : cases) {
    const std::string answer = post(c.endpoint, fileBody(c.file, c.fields));
    // Only the first 200 characters are printed on failure, which keeps a failing image answer
    // readable.
    EXPECT_EQ(answer.rfind(c.expected_start, 0), 0u) << c.endpoint << " " << c.fields << ": " << answer.substr(0, 200);
  }
}

// A float image whose rows ramp from 0 to 255, with one hot pixel.
std::string rampWithHotPixel(long long width, long long height) {
  // Pixel i holds i % 256, so each 256-wide row ramps from 0 to 255. Pixel 0 is instead 1e6, the
  // hot pixel.
  std::string data;
  for (long long i = 0; i < width * height; ++i) {
    const float value = i == 0 ? 1e6f : static_cast<float>(i % 256);
    std::uint32_t bits = 0;
    // memcpy takes the float's bit pattern without aliasing a pointer. The inner loop then writes
    // its most significant byte first, because FITS data is big-endian.
    std::memcpy(&bits, &value, 4);
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>((bits >> shift) & 0xFF);  // big-endian
  }
  return imageHeader(-32, {width, height}) + paddedData(data);
}

double meanLevel(const GreyImage& image) {
  double sum = 0;
  for (const std::uint8_t v : image.pixels) sum += v;
  // An empty decode gives -1, so the tests' lower bounds on the mean fail instead of passing on
  // nothing.
  return image.pixels.empty() ? -1 : sum / static_cast<double>(image.pixels.size());
}

using PreviewStretches = RecordingTest;

// With min/max the range is 0..1e6, so a ramp value of 255 maps to about 0.07 of a grey level and
// the mean stays below 5. Percentiles leave out the hot pixel, so the ramp spreads over the grey
// levels and the mean passes 100. No stretch field gives the same image as "minmax".
TEST_F(PreviewStretches, PercentileKeepsAHotPixelFromDarkeningTheRest) {
  startServer();
  writeBytes(root_ / "hot.fits", rampWithHotPixel(256, 16));
  const auto preview = [&](const std::string& fields) {
    const std::string answer = post("/recording/image", fileBody("hot.fits", fields));
    return decodeJpeg(base64Decode(stringMember(answer, "image")));
  };
  const double minmax = meanLevel(preview(""));
  const double named_minmax = meanLevel(preview(R"("stretch":"minmax")"));
  const double percentile = meanLevel(preview(R"("stretch":"percentile")"));
  EXPECT_GE(minmax, 0.0);
  EXPECT_LT(minmax, 5.0) << "min/max: the hot pixel makes the ramp black";
  EXPECT_EQ(named_minmax, minmax);
  EXPECT_GT(percentile, 100.0) << "percentiles: the ramp spans the grey levels";
  // The x delimiter is needed because the message itself contains `)"`, which would end a plain
  // raw string.
  EXPECT_EQ(post("/recording/image", fileBody("hot.fits", R"("stretch":"asinh")")),
            R"x({"status":"error","message":"Invalid stretch (minmax or percentile)"})x");
}

// A factor of 3 rounds 4100 columns up to 1367 and 4 rows up to 2. Output column 100 reads source
// columns near 300, in the zero half. Column 1300 reads near 3900, in the half holding 0xC8, which
// the stretch lifts above 225.
TEST_F(PreviewStretches, AWidePlaneIsShrunkByAWholeFactorAsItIsRead) {
  startServer();
  // 4100 x 4 bytes: dark left half, bright right half; 4100 needs a factor of 3.
  std::string data;
  for (int y = 0; y < 4; ++y) {
    data += std::string(2050, '\0') + std::string(2050, '\xC8');
  }
  writeBytes(root_ / "wide.fits", imageHeader(8, {4100, 4}) + paddedData(data));
  const std::string answer = post("/recording/image", fileBody("wide.fits"));
  EXPECT_EQ(answer.rfind(R"({"status":"ok","width":4100,"height":4,"depth":1,"frame":0,)", 0), 0u) << answer.substr(0, 120);
  const GreyImage image = decodeJpeg(base64Decode(stringMember(answer, "image")));
  EXPECT_EQ(image.width, 1367);
  EXPECT_EQ(image.height, 2);
  // The sizes are checked first so that at() is never called outside a wrongly sized image.
  if (image.width == 1367 && image.height == 2) {
    EXPECT_LT(image.at(100, 0), 30);
    EXPECT_GT(image.at(1300, 1), 225);
  }
}

}  // namespace
}  // namespace vistar::test
