// Every layout read back by an independent reader, astropy (through read_fits.py):
// pixels, keywords and the TIMESTAMPS table against the frames that were recorded.

#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "fits_test_support.hpp"
#include "process.hpp"
#include "test_paths.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

namespace dt = nubra::fnd::datatype;
using vistar::server::FitsRecorder;

// One HDU as read_fits.py reports it. raw names a file in the raw folder that holds the data
// bytes, which fileBytes reads back.
struct ReadHdu {
  std::map<std::string, std::string> keys;
  std::string dtype;
  std::string shape;
  std::string raw;
  std::vector<std::string> columns;                // "NAME FORMAT UNIT"
  std::vector<std::vector<std::string>> rows;      // six fields each
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  // getline keeps empty fields between two tabs but drops a trailing empty field, so callers check
  // the size before reading an optional last field.
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// What astropy finds in `path`.
std::vector<ReadHdu> readWithAstropy(const std::string& path, const fs::path& rawDir) {
  const ProcessResult result = runProcess(
      {SYSTEM_PYTHON3, sourcePath("tests/recording/read_fits.py"), path, rawDir.string()});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<ReadHdu> hdus;
  std::stringstream out(result.out);
  // Each line is a kind and an HDU index followed by values. The HDUS line sizes the vector first.
  // Any other line reaches its HDU through at(), which throws when a line comes before HDUS or
  // names an index out of range.
  for (std::string line; std::getline(out, line);) {
    const std::vector<std::string> f = splitTabs(line);
    if (f.empty()) continue;
    if (f[0] == "HDUS") {
      hdus.resize(std::stoul(f.at(1)));
      continue;
    }
    ReadHdu& hdu = hdus.at(std::stoul(f.at(1)));
    // A KEY line without a value records the keyword with an empty string.
    if (f[0] == "KEY") hdu.keys[f.at(2)] = f.size() > 3 ? f[3] : "";
    if (f[0] == "DATA") {
      hdu.dtype = f.at(2);
      hdu.shape = f.at(3);
      hdu.raw = f.at(4);
    }
    // An empty unit leaves a trailing space, so FRAME_ID is expected as "FRAME_ID 1K ".
    if (f[0] == "COLUMN") hdu.columns.push_back(f.at(2) + " " + f.at(3) + " " + (f.size() > 4 ? f[4] : ""));
    if (f[0] == "ROW") hdu.rows.emplace_back(f.begin() + 2, f.end());
  }
  return hdus;
}

// Gives numpy's names for the recorded types. Any other type gives "?", which matches no dtype
// that astropy reports.
std::string dtypeName(DataType type) {
  switch (type) {
    case dt::UInt16: return "uint16";
    case dt::Int16: return "int16";
    case dt::Int32: return "int32";
    case dt::Float: return "float32";
    default: return "?";
  }
}

// Height comes first, in the axis order numpy uses for image data; the cube test adds the plane
// count in front, as in "4x18x24".
std::string shapeOf(const DataFrame& frame) { return std::to_string(frame.height) + "x" + std::to_string(frame.width); }

class AstropyReads : public ::testing::Test {
 protected:
  void SetUp() override { captureLog(nubra::fnd::kWarning); }

  void expectDate(const ReadHdu& hdu) {
    const long long date = utcMillis(hdu.keys.count("DATE-OBS") ? hdu.keys.at("DATE-OBS") : "");
    EXPECT_GE(date, before_);
    // before_ and after_ bracket the recording, so DATE-OBS must fall between them.
    EXPECT_LE(date, after_);
  }
  void expectFrame(const ReadHdu& hdu, const DataFrame& frame) {
    expectDate(hdu);
    // Image HDUs carry no EXTNAME; only the timestamp table is named.
    EXPECT_EQ(hdu.keys.count("EXTNAME"), 0u);
    EXPECT_EQ(hdu.keys.at("CAMERA"), "cam7");
    EXPECT_EQ(hdu.keys.at("FRAMEID"), std::to_string(frame.frame_id));
    EXPECT_EQ(hdu.keys.at("DATATYPE"), nubra::fnd::GetDataTypeStr2(frame.data_type));
    EXPECT_EQ(hdu.keys.at("NAXIS"), "2");
    EXPECT_EQ(hdu.dtype, dtypeName(frame.data_type));
    EXPECT_EQ(hdu.shape, shapeOf(frame));
    // The data is compared byte for byte with the frame's buffer, so a wrong byte order or scaling
    // shows here.
    EXPECT_EQ(fileBytes(hdu.raw), frame.data) << "pixels of frame " << frame.frame_id;
  }
  std::vector<std::string> record(const RecordingConfig& config, const std::vector<DataFrame>& frames) {
    FitsRecorder recorder(config, "cam7");
    EXPECT_TRUE(recorder.open());
    // before_ is taken after open and after_ after close, so every frame's time falls inside the
    // window.
    before_ = nowMillis();
    for (const DataFrame& frame : frames) EXPECT_TRUE(recorder.recordFrame(frame));
    recorder.close();
    after_ = nowMillis();
    return recorder.getWrittenFiles();
  }

  ScratchDir dir;
  // Recorded files go to dir; the script writes its raw data dumps to raw.
  ScratchDir raw;
  long long before_ = 0;
  long long after_ = 0;
};

TEST_F(AstropyReads, OneFilePerFrame) {
  const std::vector<DataFrame> frames = {makeFrame(dt::UInt16, 40, 30, 8, 1), makeFrame(dt::UInt16, 40, 30, 9, 2)};
  const std::vector<std::string> files = record(recordingConfig("fits", dir.path()), frames);
  ASSERT_EQ(files.size(), 2u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::vector<ReadHdu> hdus = readWithAstropy(files[i], raw.path());
    ASSERT_EQ(hdus.size(), 1u);
    expectFrame(hdus[0], frames[i]);
  }
}

TEST_F(AstropyReads, MultiExtensionFile) {
  // The three frames differ in type and size, so each extension has to carry its own BITPIX and
  // axes.
  const std::vector<DataFrame> frames = {makeFrame(dt::UInt16, 40, 30, 8, 1), makeFrame(dt::Int16, 20, 10, 9, 2),
                                         makeFrame(dt::Float, 7, 5, 10, 3)};
  const std::vector<std::string> files = record(recordingConfig("fits:mef", dir.path()), frames);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<ReadHdu> hdus = readWithAstropy(files[0], raw.path());
  ASSERT_EQ(hdus.size(), 3u);
  EXPECT_EQ(hdus[0].keys.at("SIMPLE"), "True");
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("HDU " + std::to_string(i));
    if (i > 0) {
      EXPECT_EQ(hdus[i].keys.at("XTENSION"), "IMAGE");
    }
    expectFrame(hdus[i], frames[i]);
  }
}

// The bool parameter turns the cube's TIMESTAMPS table on or off.
class AstropyReadsCube : public AstropyReads, public ::testing::WithParamInterface<bool> {};

TEST_P(AstropyReadsCube, PlanesKeywordsAndTimes) {
  const bool table = GetParam();
  std::vector<DataFrame> frames;
  std::vector<std::uint8_t> all_pixels;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(makeFrame(dt::UInt16, 24, 18, 500 + i, static_cast<std::uint32_t>(i)));
    // Pixels are appended in frame order, which is the order the cube's planes must hold them.
    all_pixels.insert(all_pixels.end(), frames.back().data.begin(), frames.back().data.end());
  }
  RecordingConfig config = recordingConfig("fits:cube", dir.path());
  config.cube_timestamp_table = table;
  const std::vector<std::string> files = record(config, frames);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<ReadHdu> hdus = readWithAstropy(files[0], raw.path());
  // The table adds a second HDU; without it the cube is the only HDU.
  ASSERT_EQ(hdus.size(), table ? 2u : 1u);

  const ReadHdu& cube = hdus[0];
  expectDate(cube);
  EXPECT_EQ(cube.keys.at("CAMERA"), "cam7");
  EXPECT_EQ(cube.keys.at("NAXIS"), "3");
  EXPECT_EQ(cube.keys.at("NAXIS3"), "4");
  EXPECT_EQ(cube.keys.at("NFRAMES"), "4");
  EXPECT_EQ(cube.dtype, "uint16");
  EXPECT_EQ(cube.shape, "4x18x24");
  EXPECT_EQ(fileBytes(cube.raw), all_pixels);
  if (!table) return;

  const ReadHdu& times = hdus[1];
  EXPECT_EQ(times.keys.at("XTENSION"), "BINTABLE");
  EXPECT_EQ(times.keys.at("EXTNAME"), "TIMESTAMPS");
  // The units are ns for the camera time, d for MJD, s for Unix time and us for the exposure time.
  EXPECT_EQ(times.columns, (std::vector<std::string>{"FRAME_ID 1K ", "CAMERA_TS 1K ns", "DATE_OBS 23A ", "MJD_OBS 1D d",
                                                      "UNIX_TIME 1D s", "EXPTIME 1D us"}));
  ASSERT_EQ(times.rows.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const std::vector<std::string>& row = times.rows[i];
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[0], std::to_string(frames[i].frame_id));
    EXPECT_EQ(row[1], std::to_string(frames[i].camera_timestamp));
    const double mjd = std::strtod(row[3].c_str(), nullptr);
    const double unix_time = std::strtod(row[4].c_str(), nullptr);
    EXPECT_EQ(std::strtod(row[5].c_str(), nullptr), frames[i].expo_time);
    // A 1 ms tolerance covers the rounding between the millisecond bounds and the seconds value
    // stored in the row.
    EXPECT_GE(unix_time * 1000, before_ - 1);
    EXPECT_LE(unix_time * 1000, after_ + 1);
    // 40587 is the Modified Julian Date of the Unix epoch, so MJD must equal the Unix days plus
    // that offset.
    EXPECT_DOUBLE_EQ(mjd, unix_time / 86400.0 + 40587.0);
    EXPECT_NEAR(static_cast<double>(utcMillis(row[2])), unix_time * 1000, 1.0) << row[2];
  }
}

// The names make the two runs appear as WithTable and WithoutTable rather than as 0 and 1.
INSTANTIATE_TEST_SUITE_P(Tables, AstropyReadsCube, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "WithTable" : "WithoutTable");
                         });

}  // namespace
}  // namespace vistar::test
