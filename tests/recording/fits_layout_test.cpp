// The three file layouts of the recorder: names, HDUs, keywords, pixels, log lines,
// session summary, temporary names and the overwrite policy.

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "fits_test_support.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

namespace dt = nubra::fnd::datatype;
using vistar::server::FitsRecorder;

// Each test runs a FitsRecorder through open, recordFrame and close in a ScratchDir. It then
// checks the accessors (getWrittenFiles, getLastFilePath, the counters), the exact INFO, DEBUG and
// WARNING lines in the capture logger, and the files read back through FitsReader and
// fitsverifyClean. The format string chooses the layout: one two-axis file per frame, one MEF file
// with an HDU per frame, or a cube of planes with an optional TIMESTAMPS table. expectFrameHdu
// holds the per-HDU checks that the single and MEF tests share, and parameterized suites vary the
// format text, the table option and the overwrite policy. kDefaultName captures the number of six
// or more digits at the end of the default name: the frame id for single files and 000000 for the
// one-file layouts.
const std::regex kDefaultName(R"(Vistar_cam1_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}_(\d{6,})\.fits)");

class RecorderLayouts : public ::testing::Test {
 protected:
  ScratchDir dir;
  CaptureLogger& log = captureLog(nubra::fnd::kDebug);

  // Expects exactly one entry and returns its full path. On an empty listing it records the
  // failure and returns an empty string rather than reading front() of an empty vector.
  std::string only(const std::vector<std::string>& names) {
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::string() : (dir.path() / names.front()).string();
  }
};

// The current HDU holds `frame` as a two-axis image with its five keywords last, the
// date between `before` and `after` (a frame without a receive time is dated when written).
void expectFrameHdu(FitsReader& file, const DataFrame& frame, const std::string& camera, long long before,
                    long long after) {
  // storedType supplies the image type, element type and element size for the frame's data type.
  // The pixel read at the end uses the same element type and size.
  const StoredType stored = storedType(frame.data_type);
  EXPECT_EQ(file.equivalentType(), stored.imageType);
  EXPECT_EQ(file.imageSize(), (std::vector<long long>{frame.width, frame.height}));
  const std::vector<std::string> names = file.keyNames();
  ASSERT_GE(names.size(), 5u);
  // Only the last five keywords are fixed, so the required FITS keywords and any others may come
  // before them.
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"DATE-OBS", "CAMERA", "FRAMEID", "DATATYPE", "EXPTIME"}));
  // The frame holds expo_time in microseconds and EXPTIME is in seconds, so 1500 becomes 0.0015.
  EXPECT_NEAR(file.keyDouble("EXPTIME"), frame.expo_time / 1e6, 1e-12);
  const long long date = utcMillis(file.keyString("DATE-OBS"));
  EXPECT_GE(date, before);
  EXPECT_LE(date, after);
  EXPECT_EQ(file.keyString("CAMERA"), camera);
  EXPECT_EQ(file.keyLong("FRAMEID"), frame.frame_id);
  EXPECT_EQ(file.keyString("DATATYPE"), nubra::fnd::GetDataTypeStr2(frame.data_type));
  // Frame HDUs carry no EXTNAME, unlike a cube's TIMESTAMPS table.
  EXPECT_FALSE(file.hasKey("EXTNAME"));
  // The pixel count is computed in long long before multiplying; the pixels are read from pixel 1
  // and compared byte for byte with the frame's buffer.
  const long long pixels = static_cast<long long>(frame.width) * frame.height;
  const std::vector<std::uint8_t> read = file.readPixels(stored.elementType, stored.elementBytes, 1, pixels);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), frame.data.begin())) << "pixels of frame " << frame.frame_id;
}

TEST_F(RecorderLayouts, OneFilePerFrameUnderTheDefaultName) {
  FitsRecorder recorder(recordingConfig("fits", dir.path()), "cam1");
  ASSERT_TRUE(recorder.open());
  EXPECT_TRUE(hasLogLine(log, "INFO", "FitsRecorder: session opened (format=fits, dir=" + dir.str() + ")"));
  const DataFrame frame = makeFrame(dt::UInt16, 40, 30, 42, 1);
  const long long before = nowMillis();
  ASSERT_TRUE(recorder.recordFrame(frame));
  const long long after = nowMillis();

  const std::string path = only(entryNames(dir.path()));
  std::smatch id;
  const std::string name = fs::path(path).filename().string();
  ASSERT_TRUE(std::regex_match(name, id, kDefaultName)) << path;
  // With no name pattern, the default name ends in the frame id padded to six digits, so frame 42
  // gives _000042.
  EXPECT_EQ(id[1], "000042");
  EXPECT_EQ(recorder.getLastFilePath(), path);
  EXPECT_EQ(recorder.getWrittenFiles(), std::vector<std::string>{path});
  EXPECT_EQ(recorder.framesWritten(), 1);
  EXPECT_EQ(recorder.bytesWritten(), frame.data.size());
  EXPECT_EQ(recorder.writeErrors(), 0);
  EXPECT_TRUE(hasLogLine(log, "DEBUG", "FitsRecorder: wrote frame 42 to '" + path + "'"));
  recorder.close();

  EXPECT_TRUE(fitsverifyClean(path));
  FitsReader file(path);
  EXPECT_EQ(file.hduCount(), 1);
  expectFrameHdu(file, frame, "cam1", before, after);
}

class FormatsOfOneFilePerFrame : public RecorderLayouts, public ::testing::WithParamInterface<const char*> {};

TEST_P(FormatsOfOneFilePerFrame, WriteOneTwoAxisFilePerFrame) {
  // ${frame_id} becomes the zero-padded id, so frames 1 and 2 are written as f_000001.fits and
  // f_000002.fits.
  FitsRecorder recorder(recordingConfig(GetParam(), dir.path(), "f_${frame_id}.fits"), "cam");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 6, 1, 1)));
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 6, 2, 2)));
  recorder.close();
  EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{"f_000001.fits", "f_000002.fits"}));
  for (const char* name : {"f_000001.fits", "f_000002.fits"}) {
    FitsReader file((dir.path() / name).string());
    EXPECT_EQ(file.hduCount(), 1);
    EXPECT_EQ(file.imageSize(), (std::vector<long long>{8, 6}));
  }
}

// Only the exact texts "fits:mef" and "fits:cube" select the one-file layouts.
INSTANTIATE_TEST_SUITE_P(Formats, FormatsOfOneFilePerFrame,
                         ::testing::Values("fits", "fits:single", "fits:cube:ts", "FITS:CUBE", "fits:MEF", "mef", ""),
                         [](const ::testing::TestParamInfo<const char*>& info) { return formatTestName(info.param); });

TEST_F(RecorderLayouts, MultiExtensionFileHoldsOneHduPerFrame) {
  FitsRecorder recorder(recordingConfig("fits:mef", dir.path()), "cam1");
  ASSERT_TRUE(recorder.open());
  // The file is listed from the start under the name it is to get.
  ASSERT_EQ(recorder.getWrittenFiles().size(), 1u);
  const std::string listed = recorder.getLastFilePath();
  EXPECT_EQ(recorder.getWrittenFiles().front(), listed);
  EXPECT_TRUE(hasLogLine(log, "INFO", "FitsRecorder: opened MEF file '" + listed + "'"));
  std::smatch id;
  const std::string listed_name = fs::path(listed).filename().string();
  ASSERT_TRUE(std::regex_match(listed_name, id, kDefaultName)) << listed;
  // The one-file layouts number their default name 000000 instead of using a frame id.
  EXPECT_EQ(id[1], "000000");

  const long long before = nowMillis();
  // Three frames of different sizes and types show that each HDU keeps its own shape and type.
  const std::vector<DataFrame> frames = {makeFrame(dt::UInt16, 32, 24, 10, 1), makeFrame(dt::Int32, 16, 8, 11, 2),
                                         makeFrame(dt::Double, 5, 7, 12, 3)};
  for (const DataFrame& frame : frames) ASSERT_TRUE(recorder.recordFrame(frame));
  const long long after = nowMillis();
  EXPECT_EQ(recorder.framesWritten(), 3);
  EXPECT_EQ(recorder.bytesWritten(), frames[0].data.size() + frames[1].data.size() + frames[2].data.size());
  recorder.close();

  EXPECT_EQ(only(entryNames(dir.path())), listed);
  EXPECT_EQ(recorder.getWrittenFiles(), std::vector<std::string>{listed});
  EXPECT_TRUE(hasLogLine(log, "INFO", "FitsRecorder: closed MEF file '" + listed + "' (3 extensions)"));
  EXPECT_TRUE(fitsverifyClean(listed));
  FitsReader file(listed);
  ASSERT_EQ(file.hduCount(), 3);
  for (int hdu = 1; hdu <= 3; ++hdu) {
    SCOPED_TRACE("HDU " + std::to_string(hdu));
    file.moveTo(hdu);
    EXPECT_EQ(file.hduType(), IMAGE_HDU);
    // Only the extensions after the primary HDU carry XTENSION; the first frame is stored in the
    // primary HDU itself.
    EXPECT_EQ(file.hasKey("XTENSION"), hdu > 1);
    expectFrameHdu(file, frames[static_cast<std::size_t>(hdu - 1)], "cam1", before, after);
  }
}

// Turns cube_timestamp_table on or off. name is the test suffix.
struct CubeCase {
  const char* name;
  bool table;
};
void PrintTo(const CubeCase& c, std::ostream* os) { *os << c.name; }

class CubeLayout : public RecorderLayouts, public ::testing::WithParamInterface<CubeCase> {};

TEST_P(CubeLayout, HoldsTheFramesAsPlanesAndTheirTimesWhenAsked) {
  RecordingConfig config = recordingConfig("fits:cube", dir.path());
  config.cube_timestamp_table = GetParam().table;
  FitsRecorder recorder(config, "cam1");
  ASSERT_TRUE(recorder.open());
  std::vector<DataFrame> frames;
  // Received a quarter of a second apart, long before they are written.
  constexpr std::int64_t kFirstReceivedNs = 1765000000123000000;
  // 250000000 ns is 250 ms, so the fifth frame is received 4 * 250 ms = 1 s after the first.
  constexpr std::int64_t kApartNs = 250000000;
  for (int i = 0; i < 5; ++i) {
    frames.push_back(makeFrame(dt::UInt16, 33, 17, 100 + i, static_cast<std::uint32_t>(i)));
    // Fixed receive times let DATE-OBS, DATE-END and the table's time columns be checked exactly
    // instead of against the clock.
    frames.back().received_unix_ns = kFirstReceivedNs + i * kApartNs;
    ASSERT_TRUE(recorder.recordFrame(frames.back()));
  }
  EXPECT_EQ(recorder.framesWritten(), 5);
  EXPECT_EQ(recorder.bytesWritten(), 5 * frames[0].data.size());
  // A cube is listed only when close writes it, while a MEF file is listed from open onward.
  EXPECT_TRUE(recorder.getWrittenFiles().empty());
  recorder.close();

  const std::string path = only(entryNames(dir.path()));
  std::smatch id;
  const std::string name = fs::path(path).filename().string();
  ASSERT_TRUE(std::regex_match(name, id, kDefaultName)) << path;
  EXPECT_EQ(id[1], "000000");
  EXPECT_EQ(recorder.getWrittenFiles(), std::vector<std::string>{path});
  EXPECT_EQ(recorder.getLastFilePath(), path);
  EXPECT_TRUE(hasLogLine(log, "INFO", "FitsRecorder: writing cube (5 frames, 33x17, dtype=UInt16)"));
  EXPECT_TRUE(hasLogLine(log, "INFO", "FitsRecorder: wrote cube '" + path + "' (5 frames, 33x17)"));
  EXPECT_EQ(hasLogLine(log, "INFO", "FitsRecorder: wrote TIMESTAMPS table (5 rows)"), GetParam().table);
  EXPECT_TRUE(fitsverifyClean(path));

  FitsReader file(path);
  ASSERT_EQ(file.hduCount(), GetParam().table ? 2 : 1);
  EXPECT_EQ(file.equivalentType(), USHORT_IMG);
  EXPECT_EQ(file.imageSize(), (std::vector<long long>{33, 17, 5}));
  const std::vector<std::string> keys = file.keyNames();
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
            (std::vector<std::string>{"DATE-OBS", "CAMERA", "NFRAMES", "DATE-END", "EXPTIME"}));
  EXPECT_EQ(file.keyLong("NFRAMES"), 5);
  EXPECT_EQ(file.keyString("CAMERA"), "cam1");
  // The start of the observation is the first frame's receive time, its end the last's.
  EXPECT_EQ(file.keyString("DATE-OBS"), "2025-12-06T05:46:40.123");
  // Dividing by 1000000 turns nanoseconds into the milliseconds that utcMillis returns.
  EXPECT_EQ(utcMillis(file.keyString("DATE-OBS")), kFirstReceivedNs / 1000000);
  // DATE-END comes from the fifth frame's receive time, not from the time of writing.
  EXPECT_EQ(utcMillis(file.keyString("DATE-END")), (kFirstReceivedNs + 4 * kApartNs) / 1000000);
  // The header holds only the first frame's exposure; each frame's own exposure is in the table.
  EXPECT_NEAR(file.keyDouble("EXPTIME"), frames[0].expo_time / 1e6, 1e-12);
  const long long npix = 33 * 17;
  for (int i = 0; i < 5; ++i) {
    // Plane i starts at pixel 1 + i * 561 (33 * 17) and holds 561 two-byte pixels.
    const auto plane = file.readPixels(TUSHORT, 2, 1 + i * npix, npix);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), frames[static_cast<std::size_t>(i)].data.begin()))
        << "plane " << i;
  }
  if (!GetParam().table) return;

  file.moveTo(2);
  EXPECT_EQ(file.hduType(), BINARY_TBL);
  EXPECT_EQ(file.keyString("EXTNAME"), "TIMESTAMPS");
  // Each row lists a column's TTYPE, TFORM and TUNIT. An empty unit means the column must have no
  // TUNIT keyword.
  const std::vector<std::vector<std::string>> columns = {{"FRAME_ID", "1K", ""},  {"CAMERA_TS", "1K", "ns"},
                                                         {"DATE_OBS", "23A", ""}, {"MJD_OBS", "1D", "d"},
                                                         {"UNIX_TIME", "1D", "s"}, {"EXPTIME", "1D", "us"}};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const std::string n = std::to_string(c + 1);
    EXPECT_EQ(file.keyString("TTYPE" + n), columns[c][0]);
    EXPECT_EQ(file.keyString("TFORM" + n), columns[c][1]);
    if (columns[c][2].empty()) {
      EXPECT_FALSE(file.hasKey("TUNIT" + n));
    } else {
      EXPECT_EQ(file.keyString("TUNIT" + n), columns[c][2]);
    }
  }
  ASSERT_EQ(file.rowCount(), 5);
  const auto ids = file.columnLongs(1);
  const auto camera_times = file.columnLongs(2);
  // DATE_OBS is read as fixed strings of 23 characters, as its 23A format declares.
  const auto dates = file.columnStrings(3, 23);
  const auto mjds = file.columnDoubles(4);
  const auto unix_times = file.columnDoubles(5);
  const auto exposures = file.columnDoubles(6);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    EXPECT_EQ(ids[i], frames[i].frame_id);
    EXPECT_EQ(camera_times[i], frames[i].camera_timestamp);
    EXPECT_EQ(exposures[i], frames[i].expo_time);
    EXPECT_NEAR(unix_times[i], static_cast<double>(frames[i].received_unix_ns) / 1e9, 1e-6);
    // The date string must agree with UNIX_TIME to within one millisecond.
    EXPECT_NEAR(static_cast<double>(utcMillis(dates[i])), unix_times[i] * 1000, 1.0) << dates[i];
    // MJD_OBS must equal UNIX_TIME in days plus the constant offset, within the few units in the
    // last place that EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(mjds[i], unix_times[i] / 86400.0 + 40587.0);
    if (i > 0) {
      EXPECT_GE(unix_times[i], unix_times[i - 1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, CubeLayout, ::testing::Values(CubeCase{"WithTable", true}, CubeCase{"WithoutTable", false}),
                         [](const ::testing::TestParamInfo<CubeCase>& info) { return std::string(info.param.name); });

// A cube with no frames writes nothing at close and never logs its "writing cube" line, but the
// session summary still prints with zero frames.
TEST_F(RecorderLayouts, CubeWithoutFramesWritesNoFile) {
  RecordingConfig config = recordingConfig("fits:cube", dir.path());
  config.cube_timestamp_table = true;
  FitsRecorder recorder(config, "cam1");
  ASSERT_TRUE(recorder.open());
  recorder.close();
  EXPECT_TRUE(entryNames(dir.path()).empty());
  EXPECT_TRUE(recorder.getWrittenFiles().empty());
  const std::vector<std::string> info = logMessages(log, "INFO");
  // rfind with position 0 only tests whether a message starts with the prefix.
  EXPECT_EQ(std::count_if(info.begin(), info.end(), [](const std::string& m) { return m.rfind("FitsRecorder: writing cube", 0) == 0; }), 0);
  EXPECT_TRUE(hasLogLine(log, "INFO", "=== Recording Session Summary ==="));
  EXPECT_TRUE(hasLogLine(log, "INFO", "  Frames recorded: 0"));
}

// The MEF file is created at open but is not kept at close when no frame was written, and
// getLastFilePath stays empty.
TEST_F(RecorderLayouts, MultiExtensionSessionWithoutFramesKeepsNoFile) {
  FitsRecorder recorder(recordingConfig("fits:mef", dir.path(), "m.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  recorder.close();
  EXPECT_TRUE(entryNames(dir.path()).empty());
  EXPECT_TRUE(recorder.getWrittenFiles().empty());
  EXPECT_EQ(recorder.getLastFilePath(), "");
  EXPECT_TRUE(hasLogLine(log, "INFO",
                         "FitsRecorder: MEF file '" + (dir.path() / "m.fits").string() +
                             "' not kept: no frame was written"));
}

TEST_F(RecorderLayouts, SessionSummaryFollowsTheFiles) {
  FitsRecorder recorder(recordingConfig("fits:mef", dir.path(), "m.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 64, 64, i, 0)));
  // Clearing the log first means only the lines logged by close are searched.
  log.clear();
  recorder.close();
  const std::vector<std::string> info = logMessages(log, "INFO");
  const auto start = std::find(info.begin(), info.end(), "=== Recording Session Summary ===");
  ASSERT_NE(start, info.end());
  ASSERT_GE(info.end() - start, 8);
  EXPECT_EQ(start[1], "  Frames recorded: 3");
  // 3 frames of 64x64 UInt16 make 24576 bytes, shown to two decimals as 0.02.
  EXPECT_EQ(start[2], "  Data written:    0.02 MB");  // 3 x 8192 bytes
  EXPECT_TRUE(std::regex_match(start[3], std::regex(R"(  Duration:        \d+\.\d\d s)"))) << start[3];
  EXPECT_TRUE(std::regex_match(start[4], std::regex(R"(  Rate:            \d+\.\d fps / \d+\.\d\d MB/s)")))
      << start[4];
  EXPECT_EQ(start[5], "  Format:          fits:mef");
  EXPECT_EQ(start[6], "  Last file:       " + (dir.path() / "m.fits").string());
  EXPECT_EQ(start[7], "=================================");
  // The file is complete before the summary reports it.
  const auto closed = std::find(info.begin(), info.end(),
                                "FitsRecorder: closed MEF file '" + (dir.path() / "m.fits").string() + "' (3 extensions)");
  EXPECT_LT(closed, start);
}

// A second open returns false and a warning but does not restart anything. Both frames go into the
// same file as two HDUs.
TEST_F(RecorderLayouts, OpeningTwiceKeepsTheSession) {
  FitsRecorder recorder(recordingConfig("fits:mef", dir.path(), "m.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
  EXPECT_FALSE(recorder.open());
  EXPECT_TRUE(hasLogLine(log, "WARNING", "FitsRecorder: session already open"));
  EXPECT_TRUE(recorder.isOpen());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 2, 0)));
  EXPECT_EQ(recorder.framesWritten(), 2);
  recorder.close();
  EXPECT_FALSE(recorder.isOpen());
  FitsReader file((dir.path() / "m.fits").string());
  EXPECT_EQ(file.hduCount(), 2);
}

// Frames are refused both before open and after close, and neither case creates a file or counts a
// frame.
TEST_F(RecorderLayouts, FramesBeforeOpenOrAfterCloseAreRefused) {
  FitsRecorder recorder(recordingConfig("fits", dir.path()), "cam1");
  EXPECT_FALSE(recorder.isOpen());
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
  ASSERT_TRUE(recorder.open());
  recorder.close();
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 2, 0)));
  EXPECT_TRUE(entryNames(dir.path()).empty());
  EXPECT_EQ(recorder.framesWritten(), 0);
}

TEST_F(RecorderLayouts, OpeningAgainStartsFreshCounters) {
  FitsRecorder recorder(recordingConfig("fits", dir.path(), "s_${frame_id}.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
  DataFrame sizeless = makeFrame(dt::UInt16, 4, 4, 2, 0);
  // A zero width is refused and counted as a write error in the first session.
  sizeless.width = 0;
  ASSERT_FALSE(recorder.recordFrame(sizeless));
  EXPECT_EQ(recorder.writeErrors(), 1);
  recorder.close();
  // Reopening clears the counters, the list of written files and the last path, so only frame 3's
  // file is listed.
  ASSERT_TRUE(recorder.open());
  EXPECT_EQ(recorder.framesWritten(), 0);
  EXPECT_EQ(recorder.bytesWritten(), 0u);
  EXPECT_EQ(recorder.writeErrors(), 0);
  EXPECT_TRUE(recorder.getWrittenFiles().empty());
  EXPECT_EQ(recorder.getLastFilePath(), "");
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 3, 0)));
  EXPECT_EQ(recorder.getWrittenFiles(), std::vector<std::string>{(dir.path() / "s_000003.fits").string()});
}

// Destroying an open recorder closes the session: the MEF file is complete under its final name
// and the summary is logged.
TEST_F(RecorderLayouts, DestructorCompletesTheSession) {
  {
    FitsRecorder recorder(recordingConfig("fits:mef", dir.path(), "m.fits"), "cam1");
    ASSERT_TRUE(recorder.open());
    ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
    ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 2, 0)));
  }
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"m.fits"});
  EXPECT_TRUE(fitsverifyClean((dir.path() / "m.fits").string()));
  EXPECT_TRUE(hasLogLine(log, "INFO", "=== Recording Session Summary ==="));
}

class FilesWhileWriting : public RecorderLayouts, public ::testing::WithParamInterface<const char*> {};

// While a session writes its one file, the folder holds only temporary entries that
// no listing takes for a FITS file; after close, only the final file.
TEST_P(FilesWhileWriting, CarryNoFitsNameUntilComplete) {
  RecordingConfig config = recordingConfig(GetParam(), dir.path(), "run.fits");
  config.cube_timestamp_table = true;
  FitsRecorder recorder(config, "cam1");
  ASSERT_TRUE(recorder.open());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 16, 16, i, 0)));
    const std::vector<std::string> names = entryNames(dir.path());
    // A cube keeps its frames' rows in a hidden file beside it until it is complete.
    const std::vector<std::string> expected =
        std::string(GetParam()) == "fits:cube" ? std::vector<std::string>{".run.fits.part", ".run.fits.part.rows"}
                                               : std::vector<std::string>{".run.fits.part"};
    EXPECT_EQ(names, expected);
    // looksLikeFits judges each name on its own, and no temporary name may pass it.
    for (const std::string& name : names) EXPECT_FALSE(looksLikeFits(name)) << name;
  }
  recorder.close();
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"run.fits"});
}

INSTANTIATE_TEST_SUITE_P(OneFileLayouts, FilesWhileWriting, ::testing::Values("fits:mef", "fits:cube"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return formatTestName(info.param); });

// In the single-file layout, each file is already under its final name when recordFrame returns,
// so every entry looks like FITS at every point.
TEST_F(RecorderLayouts, OneFilePerFrameLeavesNoTemporaryFile) {
  FitsRecorder recorder(recordingConfig("fits", dir.path(), "x.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 8, i, 0)));
    for (const std::string& name : entryNames(dir.path())) EXPECT_TRUE(looksLikeFits(name)) << name;
  }
  recorder.close();
}

struct PolicyRun {
  const char* name;
  const char* policy;
  std::vector<std::string> files;  // after three frames, in the order written
  std::vector<long long> frameIds;  // FRAMEID of each of `files`
};
void PrintTo(const PolicyRun& c, std::ostream* os) { *os << c.name; }

class PolicyOfOneFilePerFrame : public RecorderLayouts, public ::testing::WithParamInterface<PolicyRun> {};

TEST_P(PolicyOfOneFilePerFrame, NamesOrReplacesTheFiles) {
  RecordingConfig config = recordingConfig("fits", dir.path(), "x.fits");
  config.overwrite_policy = GetParam().policy;
  FitsRecorder recorder(config, "cam1");
  ASSERT_TRUE(recorder.open());
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 8, i, 0)));
  recorder.close();
  std::vector<std::string> paths;
  for (const std::string& name : GetParam().files) paths.push_back((dir.path() / name).string());
  EXPECT_EQ(recorder.getWrittenFiles(), paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    FitsReader file(paths[i]);
    EXPECT_EQ(file.keyLong("FRAMEID"), GetParam().frameIds[i]) << paths[i];
  }
  // The folder holds as many entries as there are distinct paths: three under increment and one
  // under overwrite.
  EXPECT_EQ(entryNames(dir.path()).size(), std::set<std::string>(paths.begin(), paths.end()).size());
}

// A misspelled policy acts as increment, which adds _001 and _002 before .fits. Overwrite keeps a
// single x.fits that holds the last frame, id 3.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyOfOneFilePerFrame,
    ::testing::Values(PolicyRun{"Increment", "increment", {"x.fits", "x_001.fits", "x_002.fits"}, {1, 2, 3}},
                      PolicyRun{"Misspelled", "incremnt", {"x.fits", "x_001.fits", "x_002.fits"}, {1, 2, 3}},
                      PolicyRun{"Overwrite", "overwrite", {"x.fits", "x.fits", "x.fits"}, {3, 3, 3}}),
    [](const ::testing::TestParamInfo<PolicyRun>& info) { return std::string(info.param.name); });

// x.fits and x_001.fits already exist, so the cube takes x_002.fits and leaves the existing files'
// bytes untouched.
TEST_F(RecorderLayouts, CubeTakesTheNextFreeNumber) {
  std::ofstream(dir.path() / "x.fits") << "first";
  std::ofstream(dir.path() / "x_001.fits") << "second";
  FitsRecorder recorder(recordingConfig("fits:cube", dir.path(), "x.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 8, 1, 0)));
  recorder.close();
  EXPECT_EQ(recorder.getLastFilePath(), (dir.path() / "x_002.fits").string());
  EXPECT_EQ(fileBytes((dir.path() / "x.fits").string()), (std::vector<std::uint8_t>{'f', 'i', 'r', 's', 't'}));
  EXPECT_TRUE(fitsverifyClean((dir.path() / "x_002.fits").string()));
}

// A file that appears under the session's name while the session writes is kept: the
// session's file takes the next free name.
TEST_F(RecorderLayouts, MultiExtensionFileNeverReplacesAFileThatAppearedMeanwhile) {
  FitsRecorder recorder(recordingConfig("fits:mef", dir.path(), "x.fits"), "cam1");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 8, 1, 0)));
  // The file appears under the final name after open, while the MEF file is still temporary. At
  // close, the recorder sees it and moves its own file to x_001.fits.
  std::ofstream(dir.path() / "x.fits") << "mine";
  recorder.close();
  const std::string moved = (dir.path() / "x_001.fits").string();
  EXPECT_EQ(recorder.getWrittenFiles(), std::vector<std::string>{moved});
  EXPECT_EQ(recorder.getLastFilePath(), moved);
  EXPECT_TRUE(hasLogLine(log, "INFO", "FitsRecorder: closed MEF file '" + moved + "' (1 extensions)"));
  EXPECT_EQ(fileBytes((dir.path() / "x.fits").string()), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_TRUE(fitsverifyClean(moved));
}

// Under overwrite, the old x.fits stays as it was until close renames the new file over it.
TEST_F(RecorderLayouts, OverwritePolicyReplacesTheFileAtClose) {
  std::ofstream(dir.path() / "x.fits") << "old";
  RecordingConfig config = recordingConfig("fits:mef", dir.path(), "x.fits");
  config.overwrite_policy = "overwrite";
  FitsRecorder recorder(config, "cam1");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 8, 1, 0)));
  // The old file stays whole until the new one replaces it.
  EXPECT_EQ(fileBytes((dir.path() / "x.fits").string()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  recorder.close();
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"x.fits"});
  EXPECT_TRUE(fitsverifyClean((dir.path() / "x.fits").string()));
}

}  // namespace
}  // namespace vistar::test
