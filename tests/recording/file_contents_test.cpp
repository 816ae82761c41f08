// Looking inside recorded files: /recording/info, /recording/header,
// /recording/timestamps and /recording/image, on files that real sessions wrote and on
// files the recorder or cfitsio wrote for a case the camera cannot produce.

#include <cmath>
#include <cstring>
#include <limits>

#include "files_fixture.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

using Inspection = RecordedFiles;

// This is the common middle of each 2-D image entry in /recording/info, with depth 0 for two axes.
// It ends at "bitpix":, because that value follows.
const std::string kImageHdu = R"("type":"image","naxis":2,"width":256,"height":192,"depth":0,"bitpix":)";

TEST_F(Inspection, InfoListsEveryHdu) {
  const std::string file = mef().string();
  std::string answer = post("/recording/info", fileBody(mef()));
  // The answer begins with status, file and HDU count, then the list with HDUs numbered from 1.
  std::string expected = R"({"status":"ok","file":")" + file + R"(","num_hdus":3,"hdus":[)";
  ASSERT_EQ(answer.rfind(expected, 0), 0u) << answer;
  for (int hdu = 1; hdu <= 3; ++hdu) {
    EXPECT_NE(answer.find(R"({"hdu":)" + std::to_string(hdu) + "," + kImageHdu), std::string::npos) << answer;
  }

  // The cube: three axes, then the table, whose image values are 0, with its EXTNAME.
  answer = post("/recording/info", fileBody(cube()));
  // For the cube, the depth is the number of planes, 5. A bintable reports 0 for every image field
  // but carries its EXTNAME.
  EXPECT_NE(answer.find(R"("num_hdus":2,"hdus":[{"hdu":1,"type":"image","naxis":3,"width":256,"height":192,"depth":5,"bitpix":)"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find(
                R"({"hdu":2,"type":"bintable","naxis":0,"width":0,"height":0,"depth":0,"bitpix":0,"extname":"TIMESTAMPS"}]})"),
            std::string::npos)
      << answer;
}

TEST_F(Inspection, InfoOfAFileOtherSoftwareWrote) {
  // An empty primary HDU, a named image extension of 8-bit pixels and an ASCII table.
  const fs::path path = root_ / "foreign.fits";
  fitsfile* fits = nullptr;
  int status = 0;
  // cfitsio skips each call once status is nonzero, so a single check after closing covers every
  // step.
  fits_create_file(&fits, path.c_str(), &status);
  fits_create_img(fits, BYTE_IMG, 0, nullptr, &status);
  long sizes[2] = {4, 3};
  fits_create_img(fits, BYTE_IMG, 2, sizes, &status);
  char extname[] = "SCI";
  fits_write_key(fits, TSTRING, "EXTNAME", extname, nullptr, &status);
  char* names[] = {const_cast<char*>("A")};
  char* forms[] = {const_cast<char*>("I4")};
  fits_create_tbl(fits, ASCII_TBL, 2, 1, names, forms, nullptr, "LOG", &status);
  fits_close_file(fits, &status);
  ASSERT_EQ(status, 0);

  // The primary HDU has no EXTNAME, so its entry has no extname member. An ASCII table is typed
  // "table", while the earlier binary table is "bintable".
  EXPECT_EQ(post("/recording/info", fileBody(path)),
            R"({"status":"ok","file":")" + path.string() + R"(","num_hdus":3,"hdus":[)"
            R"({"hdu":1,"type":"image","naxis":0,"width":0,"height":0,"depth":0,"bitpix":8},)"
            R"({"hdu":2,"type":"image","naxis":2,"width":4,"height":3,"depth":0,"bitpix":8,"extname":"SCI"},)"
            R"({"hdu":3,"type":"table","naxis":0,"width":0,"height":0,"depth":0,"bitpix":0,"extname":"LOG"}]})");
  const std::vector<ListedEntry> entries = listedEntries(get("/recording/storage"));
  const auto foreign = std::find_if(entries.begin(), entries.end(), [](const ListedEntry& e) { return e.name == "foreign.fits"; });
  ASSERT_NE(foreign, entries.end());
  // The storage listing classifies this file by content. It is "fits:single" because it has
  // exactly one image HDU with data, even alongside the other two HDUs.
  EXPECT_EQ(foreign->type, "fits:single") << "one image HDU with data";
}

TEST_F(Inspection, RequestsWithoutAFileOrWithOneThatIsNotFits) {
  std::ofstream(root_ / "text.fits") << "not a FITS file";
  for (const char* endpoint : {"/recording/info", "/recording/header", "/recording/timestamps", "/recording/image"}) {
    SCOPED_TRACE(endpoint);
    // No "file" member, an empty one, and a GET with no body each give the same answer.
    EXPECT_EQ(post(endpoint, "{}"), R"({"status":"error","message":"No file specified"})");
    EXPECT_EQ(post(endpoint, R"({"file":""})"), R"({"status":"error","message":"No file specified"})");
    EXPECT_EQ(get(endpoint), R"({"status":"error","message":"No file specified"})");
    // A text file, a missing file and a folder all fail to open as FITS.
    for (const char* file : {"text.fits", "missing.fits", "night1"}) {
      EXPECT_EQ(post(endpoint, fileBody(file)), R"({"status":"error","message":"Cannot open FITS file"})") << file;
    }
  }
}

TEST_F(Inspection, HeaderOfOneHduAllHdusAndBeyondTheLast) {
  const std::string file = single().string();
  // The cards come back as JSON strings, the first being SIMPLE. num_hdus gives the file's HDU
  // count, here 1.
  const std::string one = post("/recording/header", fileBody(single(), R"("hdu":1)"));
  ASSERT_EQ(one.rfind(R"({"status":"ok","file":")" + file + R"(","num_hdus":1,"hdus":[{"hdu":1,"cards":["SIMPLE  =                    T)", 0), 0u)
      << one;
  EXPECT_NE(one.find(R"(","CAMERA  = 'acqcam)"), std::string::npos) << one;
  // The last five characters close the last card, the card list, the HDU object, the HDU list and
  // the answer.
  EXPECT_EQ(one.substr(one.size() - 5), "\"]}]}") << "the cards end with the last keyword, no END card";
  EXPECT_EQ(one.find("\"END"), std::string::npos);

  // An HDU beyond the file's is refused.
  EXPECT_EQ(post("/recording/header", fileBody(single(), R"("hdu":2)")),
            R"({"status":"error","message":"Invalid HDU number"})");

  // hdu 0, a missing hdu and one that does not convert: every HDU.
  for (const std::string& fields : {std::string(R"("hdu":0)"), std::string(), std::string(R"("hdu":"x")")}) {
    // An hdu of 0, a missing one, or one that is not a number lists every HDU in the file.
    const std::string all = post("/recording/header", fileBody(cube(), fields));
    EXPECT_NE(all.find(R"("num_hdus":2,"hdus":[{"hdu":1,"cards":["SIMPLE  =)"), std::string::npos) << fields << all;
    EXPECT_NE(all.find(R"(]},{"hdu":2,"cards":["XTENSION= 'BINTABLE')"), std::string::npos) << fields << all;
    EXPECT_NE(all.find(R"(EXTNAME = 'TIMESTAMPS')"), std::string::npos) << fields;
  }
}

TEST_F(Inspection, HeaderCardsWithQuotesAndBackslashesAreEscaped) {
  const fs::path path = root_ / "comment.fits";
  fitsfile* fits = nullptr;
  int status = 0;
  fits_create_file(&fits, path.c_str(), &status);
  long sizes[2] = {2, 2};
  fits_create_img(fits, BYTE_IMG, 2, sizes, &status);
  fits_write_comment(fits, R"(a "quoted" word and C:\dir)", &status);
  fits_close_file(fits, &status);
  ASSERT_EQ(status, 0);
  // The header endpoint must escape the quotes and the backslash of the COMMENT card for JSON.
  const std::string answer = post("/recording/header", fileBody(path, R"("hdu":1)"));
  EXPECT_NE(answer.find(R"("COMMENT a \"quoted\" word and C:\\dir)"), std::string::npos) << answer;
}

TEST_F(Inspection, TimestampsOfACubeAndOfAFileWithoutThem) {
  const std::string answer = post("/recording/timestamps", fileBody(cube()));
  const std::string head =
      R"({"status":"ok","has_timestamps":true,"num_rows":5,"columns":["FRAME_ID","CAMERA_TS","DATE_OBS","MJD_OBS","UNIX_TIME","EXPTIME"],"rows":[[)";
  ASSERT_EQ(answer.rfind(head, 0), 0u) << answer;
  // Rows: two integers, a quoted 23-character date, three numbers with 6 decimals.
  static const std::regex row(
      R"re(\[(\d+),(-?\d+),"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})",(\d+\.\d{6}),(\d+\.\d{6}),(\d+\.\d{6})\])re");
  std::vector<long long> ids;
  for (auto it = std::sregex_iterator(answer.begin(), answer.end(), row); it != std::sregex_iterator(); ++it) {
    ids.push_back(std::stoll((*it)[1].str()));
    const double mjd = std::stod((*it)[4].str());
    const double unix_time = std::stod((*it)[5].str());
    // MJD 40587 is the Unix epoch, so MJD = unix/86400 + 40587. A tolerance of 1e-5 day, about
    // 0.86 s, covers rounding to six decimals.
    EXPECT_NEAR(mjd, unix_time / 86400.0 + 40587.0, 1e-5);
  }
  ASSERT_EQ(ids.size(), 5u) << answer;
  // Frame ids rise by one from row to row.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
  EXPECT_EQ(answer.substr(answer.size() - 3), "]]}");

  // A file without a TIMESTAMPS table is not an error: the answer reports has_timestamps false
  // with no rows.
  for (const fs::path& without : {single(), mef(), nightCube()}) {
    EXPECT_EQ(post("/recording/timestamps", fileBody(without)), R"({"status":"ok","has_timestamps":false,"rows":[]})")
        << without;
  }
}

// The values of one plane of the primary image (as floats) and their 8-bit stretch.
std::vector<double> planeValues(const fs::path& file, int hdu, long long plane, long long pixels) {
  std::vector<float> values(static_cast<std::size_t>(pixels));
  fitsfile* fits = nullptr;
  int status = 0;
  int type = 0;
  float null_value = 0;
  int any_null = 0;
  fits_open_file(&fits, file.c_str(), READONLY, &status);
  fits_movabs_hdu(fits, hdu, &type, &status);
  // cfitsio counts pixels from 1, so plane p starts at element p·pixels + 1.
  fits_read_img(fits, TFLOAT, plane * pixels + 1, pixels, &null_value, values.data(), &any_null, &status);
  fits_close_file(fits, &status);
  EXPECT_EQ(status, 0);
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  // A flat plane gets a range of 1 instead of 0, so every pixel stretches to 0 rather than
  // dividing by zero.
  const double range = *hi > *lo ? *hi - *lo : 1.0;
  std::vector<double> bytes;
  // Example: with lo=10 and hi=20, v=15 gives floor(5·255/10) = 127.
  for (const float v : values) bytes.push_back(std::floor((v - *lo) * 255.0 / range));
  return bytes;
}

double meanDifference(const GreyImage& image, const std::vector<double>& expected) {
  double sum = 0;
  // The loop runs over expected, so the image must have at least that many pixels.
  for (std::size_t i = 0; i < expected.size(); ++i) sum += std::abs(image.pixels[i] - expected[i]);
  return sum / static_cast<double>(expected.size());
}

struct PreviewAnswer {
  std::string json;
  GreyImage image;
};

class Previews : public RecordedFiles {
 protected:
  PreviewAnswer preview(const fs::path& file, const std::string& fields) {
    PreviewAnswer answer;
    answer.json = post("/recording/image", fileBody(file, fields));
    // The "image" member holds a base64 JPEG, decoded here into grey pixels.
    answer.image = decodeJpeg(base64Decode(stringMember(answer.json, "image")));
    return answer;
  }
};

TEST_F(Previews, CubePlanesAreClampedAndShowTheirOwnPixels) {
  const long long pixels = kFrameWidth * kFrameHeight;
  struct Case {
    const char* fields;
    long long plane;
  };
  const Case cases[] = {
      {R"("frame":3)", 3}, {R"("frame":99)", 4}, {R"("frame":-3)", 0}, {"", 0}, {R"("hdu":1,"frame":2)", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const PreviewAnswer answer = preview(cube(), c.fields);
    EXPECT_EQ(answer.json.rfind(R"({"status":"ok","width":256,"height":192,"depth":5,"frame":)" +
                                    std::to_string(c.plane) + R"(,"hdu":1,"image":")",
                                0),
              0u)
        << answer.json.substr(0, 120);
    ASSERT_EQ(answer.image.width, kFrameWidth);
    ASSERT_EQ(answer.image.height, kFrameHeight);
    // The preview (JPEG at quality 90) lies much closer to the stretched plane asked
    // for than to another plane (the fixture's planes are independent noise).
    const std::vector<double> own = planeValues(cube(), 1, c.plane, pixels);
    const std::vector<double> other = planeValues(cube(), 1, c.plane == 0 ? 1 : 0, pixels);
    const double to_own = meanDifference(answer.image, own);
    const double to_other = meanDifference(answer.image, other);
    // The preview must sit more than four times closer to its own plane than to another plane.
    EXPECT_LT(to_own * 4, to_other) << to_own << " / " << to_other;
  }
}

TEST_F(Previews, MefHdusAndHdusWithoutAnImage) {
  const PreviewAnswer second = preview(mef(), R"("hdu":2)");
  EXPECT_EQ(second.json.rfind(R"({"status":"ok","width":256,"height":192,"depth":1,"frame":0,"hdu":2,"image":")", 0),
            0u);
  const long long pixels = kFrameWidth * kFrameHeight;
  // HDU 2 of the MEF is shown, not the primary HDU.
  EXPECT_LT(meanDifference(second.image, planeValues(mef(), 2, 0, pixels)) * 4,
            meanDifference(second.image, planeValues(mef(), 1, 0, pixels)))
      << "HDU 2 is shown, not the primary HDU";
  // hdu 0 or less shows the primary HDU and reports the value asked for.
  EXPECT_EQ(preview(mef(), R"("hdu":-2)").json.rfind(R"({"status":"ok","width":256,"height":192,"depth":1,"frame":0,"hdu":-2,)", 0), 0u);
  // The MEF has three HDUs, so 4 is refused. The cube's HDU 2 is its table, which has no image.
  EXPECT_EQ(post("/recording/image", fileBody(mef(), R"("hdu":4)")), R"({"status":"error","message":"Invalid HDU number"})");
  EXPECT_EQ(post("/recording/image", fileBody(cube(), R"("hdu":2)")),
            R"({"status":"error","message":"Invalid image dimensions"})");
}

// A one-frame file of 16 x 16 pixels written by the recorder, in four 8 x 8 blocks.
fs::path writeBlocks(const fs::path& dir, const std::string& name, nubra::fnd::DataType type, const float blocks[4]) {
  server::RecordingConfig config;
  config.directory = dir.string();
  config.format = "fits";
  // The returned path dir / name shows that the pattern is used here as the literal file name.
  config.filename_pattern = name;
  server::DataFrame frame;
  frame.width = 16;
  frame.height = 16;
  frame.frame_id = 1;
  frame.data_type = type;
  std::vector<float> pixels(256);
  for (int y = 0; y < 16; ++y) {
    // Pixel (x, y) takes block (y/8)·2 + x/8: 0 top left, 1 top right, 2 bottom left, 3 bottom
    // right. For example, (12, 3) falls in block 1.
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = blocks[(y / 8) * 2 + x / 8];
  }
  frame.data.resize(pixels.size() * sizeof(float));
  // The float bytes are copied as they are; data_type makes the recorder read them as floats.
  std::memcpy(frame.data.data(), pixels.data(), frame.data.size());
  server::FitsRecorder recorder(config, "test");
  EXPECT_TRUE(recorder.open());
  EXPECT_TRUE(recorder.recordFrame(frame));
  recorder.close();
  return dir / name;
}

TEST_F(Previews, EqualPixelsAreBlackAndNonFinitePixelsAreBlack) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float blocks[4];
    int expected[4];  // block centres in the preview
  };
  // The stretch spans the finite pixels only, and non-finite pixels are black. In nan.fits, 10
  // becomes 0 and 20 becomes 255. In negative_inf.fits, 20 to 40 maps 30 to 127.5, expected as
  // 128. Equal pixels, or no finite pixel at all, give black.
  const Case cases[] = {
      {"flat.fits", {7, 7, 7, 7}, {0, 0, 0, 0}},
      {"nan.fits", {nan, inf, 10, 20}, {0, 0, 0, 255}},
      {"negative_inf.fits", {-inf, 30, 20, 40}, {0, 128, 0, 255}},
      {"all_nan.fits", {nan, nan, -inf, inf}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = writeBlocks(root_, c.name, nubra::fnd::datatype::Float, c.blocks);
    const PreviewAnswer answer = preview(file, "");
    ASSERT_EQ(answer.image.width, 16) << answer.json;
    for (int block = 0; block < 4; ++block) {
      // Each block is sampled at its centre, ((block%2)·8+4, (block/2)·8+4), allowing 3 levels for
      // the JPEG.
      EXPECT_NEAR(answer.image.at((block % 2) * 8 + 4, (block / 2) * 8 + 4), c.expected[block], 3) << "block " << block;
    }
  }
}

}  // namespace
}  // namespace vistar::test
