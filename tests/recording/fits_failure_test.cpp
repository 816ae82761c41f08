// What the recorder does when it cannot write: refused directories and files, write
// errors part-way through a file, frames whose buffer does not hold their image, cube
// frames of another shape; and a long cube whose memory must not grow.

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fits_test_support.hpp"
#include "recording/frame_failure_log.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

namespace dt = nubra::fnd::datatype;
using vistar::server::FitsRecorder;
using vistar::server::FrameFailureLog;

// Each test builds a FitsRecorder over a fresh ScratchDir and provokes one failure. The failures
// are a path blocked by a regular file or a missing folder, a file-size limit set through
// setrlimit, a frame whose buffer or size does not match its image, a cube frame of another shape,
// or a rename onto a folder. The test then checks the return values, the framesWritten,
// bytesWritten and writeErrors counters, the files left behind and the captured ERROR or WARNING
// lines. Log lines are matched whole with std::regex_match, so each pattern must cover the full
// message, and paths go through quoted first so their characters match literally. Files that are
// kept must pass fitsverifyClean, and FitsReader reads back their planes and timestamp rows.
bool anyMessageMatches(CaptureLogger& log, const std::string& level, const std::string& pattern) {
  const std::regex expression(pattern);
  for (const std::string& message : logMessages(log, level)) {
    if (std::regex_match(message, expression)) return true;
  }
  return false;
}

// Puts a backslash before every regular-expression metacharacter ($& stands for the matched
// character), so a scratch path such as /tmp/a.b(1) becomes /tmp/a\.b\(1\) and matches only itself
// inside a pattern.
std::string quoted(const fs::path& path) {
  return std::regex_replace(path.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The fixture gives every test an empty folder in dir and a capture logger at debug level. The
// tests search that logger's ERROR and WARNING messages.
class RecorderFailures : public ::testing::Test {
 protected:
  // Each test sees its first failure logged, whatever ran before it in this process.
  RecorderFailures() { FrameFailureLog::reset(); }

  ScratchDir dir;
  CaptureLogger& log = captureLog(nubra::fnd::kDebug);
};

// A regular file named plain sits where a directory is needed, so creating plain/sub fails. open
// must return false and leave the recorder closed, and any frame after that is refused.
TEST_F(RecorderFailures, DirectoryThatCannotBeCreated) {
  std::ofstream(dir.path() / "plain") << "a regular file";
  const fs::path target = dir.path() / "plain" / "sub";
  FitsRecorder recorder(recordingConfig("fits", target), "cam");
  EXPECT_FALSE(recorder.open());
  EXPECT_FALSE(recorder.isOpen());
  // The trailing .+ stands for the system's error text after the colon, which the test does not
  // fix.
  EXPECT_TRUE(anyMessageMatches(log, "ERROR", "FitsRecorder: cannot create directory '" + quoted(target) + "': .+"));
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
}

// The MEF layout creates its single file during open, so a name inside a missing subfolder fails
// open itself and nothing is listed. The single and cube layouts instead open and then fail the
// frame, as shown below.
TEST_F(RecorderFailures, MultiExtensionFileThatCannotBeCreated) {
  FitsRecorder recorder(recordingConfig("fits:mef", dir.path(), "missing/m.fits"), "cam");
  EXPECT_FALSE(recorder.open());
  EXPECT_FALSE(recorder.isOpen());
  EXPECT_TRUE(recorder.getWrittenFiles().empty());
  EXPECT_TRUE(anyMessageMatches(
      log, "ERROR",
      "FitsRecorder: cannot create MEF file '" + quoted(dir.path() / "missing" / "m.fits") + R"(' \(cfitsio status=\d+\))"));
}

// Describes one layout whose file is created only when a frame arrives: the format string and the
// log text that comes before the quoted path.
struct CreateCase {
  const char* name;
  const char* format;
  const char* message;  // before " '<path>' (cfitsio status=N)"
};
// gtest prints a parameter through PrintTo, so failure output shows the case name instead of raw
// bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class FileThatCannotBeCreated : public RecorderFailures, public ::testing::WithParamInterface<CreateCase> {};

// The frame fails; once the folder exists, the next frame is written.
TEST_P(FileThatCannotBeCreated, FailsTheFrameOnly) {
  FitsRecorder recorder(recordingConfig(GetParam().format, dir.path(), "missing/x.fits"), "cam");
  ASSERT_TRUE(recorder.open());
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
  // The failed frame counts as one write error and adds nothing to the frame or byte counters.
  EXPECT_EQ(recorder.framesWritten(), 0);
  EXPECT_EQ(recorder.bytesWritten(), 0u);
  EXPECT_EQ(recorder.writeErrors(), 1);
  EXPECT_TRUE(anyMessageMatches(log, "ERROR",
                                std::string(GetParam().message) + " '" + quoted(dir.path() / "missing" / "x.fits") +
                                    R"(' \(cfitsio status=\d+\))"));
  // Creating the folder afterwards shows that the failure left no lasting state: the same name now
  // succeeds and is the only file listed.
  fs::create_directory(dir.path() / "missing");
  EXPECT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 2, 0)));
  recorder.close();
  EXPECT_EQ(recorder.getWrittenFiles(), std::vector<std::string>{(dir.path() / "missing" / "x.fits").string()});
  EXPECT_EQ(entryNames(dir.path() / "missing"), std::vector<std::string>{"x.fits"});
}

// The name generator turns each case name into the test suffix, giving for example
// FailsTheFrameOnly/Cube.
INSTANTIATE_TEST_SUITE_P(Layouts, FileThatCannotBeCreated,
                         ::testing::Values(CreateCase{"Single", "fits", "FitsRecorder: cannot create file"},
                                           CreateCase{"Cube", "fits:cube", "FitsRecorder: cannot create cube file"}),
                         [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// Writes beyond a size fail (EFBIG) while the limit is set, for root too.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first because writing past RLIMIT_FSIZE otherwise raises that signal, whose
  // default action ends the process. With the signal ignored, the write fails with EFBIG instead.
  // Only the soft limit is lowered, so the destructor can restore it along with the old handler.
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

// Entry i of sides and of recorded describes frame i+1. files is compared both with the folder
// listing and with getWrittenFiles after close.
struct WriteErrorCase {
  const char* name;
  const char* format;
  std::vector<int> sides;       // square UInt16 frames, recorded in this order
  rlim_t limit;                 // largest file size allowed
  std::vector<bool> recorded;   // recordFrame's results
  std::vector<std::string> files;  // the folder after close
  std::vector<std::string> errors;  // ERROR lines expected (regular expressions)
};
void PrintTo(const WriteErrorCase& c, std::ostream* os) { *os << c.name; }

class WriteError : public RecorderFailures, public ::testing::WithParamInterface<WriteErrorCase> {};

TEST_P(WriteError, FailsTheFrameAndLeavesNoBrokenFile) {
  const WriteErrorCase& c = GetParam();
  // ${frame_id} numbers single files by frame, while the MEF and cube cases expect a single
  // f_000000.fits. The timestamp table is turned on so the cube case also writes its table under
  // the limit.
  RecordingConfig config = recordingConfig(c.format, dir.path(), "f_${frame_id}.fits");
  config.cube_timestamp_table = true;
  FitsRecorder recorder(config, "cam");
  ASSERT_TRUE(recorder.open());
  int written = 0;
  std::uint64_t bytes = 0;
  {
    // The limit exists only inside this block. close runs while the limit is still set, so the
    // cube's final write and the cut of the MEF file happen under it. The destructor lifts it
    // before the listings and fitsverifyClean run.
    FileSizeLimit limit(c.limit);
    for (std::size_t i = 0; i < c.sides.size(); ++i) {
      // Frame ids start at 1. Each UInt16 frame of side s takes 2*s*s bytes: 64 gives 8192, 256
      // gives 128 KiB and 1024 gives 2 MiB.
      const DataFrame frame = makeFrame(dt::UInt16, c.sides[i], c.sides[i], static_cast<std::int64_t>(i) + 1, 0);
      EXPECT_EQ(recorder.recordFrame(frame), c.recorded[i]) << "frame " << i + 1;
      if (c.recorded[i]) {
        ++written;
        bytes += frame.data.size();
      }
      // A failed frame leaves the counters as they were.
      EXPECT_EQ(recorder.framesWritten(), written);
      EXPECT_EQ(recorder.bytesWritten(), bytes);
    }
    recorder.close();
  }
  EXPECT_EQ(recorder.framesWritten(), written);
  // writeErrors must equal the number of false entries in recorded, which is 1 for Single and 2
  // for Mef and Cube.
  EXPECT_EQ(recorder.writeErrors(), static_cast<int>(std::count(c.recorded.begin(), c.recorded.end(), false)));
  EXPECT_EQ(entryNames(dir.path()), c.files);
  std::vector<std::string> expected_files;
  for (const std::string& name : c.files) expected_files.push_back((dir.path() / name).string());
  EXPECT_EQ(recorder.getWrittenFiles(), expected_files);
  for (const std::string& error : c.errors) EXPECT_TRUE(anyMessageMatches(log, "ERROR", error)) << error;
  // After close, the recorder reports its write-error count in one WARNING line.
  EXPECT_TRUE(hasLogLine(log, "WARNING",
                         "FitsRecorder: " + std::to_string(recorder.writeErrors()) + " frames could not be written"));
  // Every kept file must pass fitsverify, including a MEF file cut after its last complete HDU.
  for (const std::string& path : expected_files) EXPECT_TRUE(fitsverifyClean(path));
}

// The Mef and Cube patterns contain "File too large", the system text for EFBIG, which the lowered
// size limit causes.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WriteError,
    ::testing::Values(
        // 64 x 64 fits in 64 KiB, 1024 x 1024 does not; each file stands alone.
        WriteErrorCase{"Single", "fits", {64, 1024, 64}, 65536, {true, false, true},
                       {"f_000001.fits", "f_000003.fits"},
                       {R"(FitsRecorder: error writing '.*/f_000002\.fits' \(cfitsio status=\d+\))"}},
        // A failed HDU ends the file: later frames fail, the file is cut after its last
        // complete HDU and kept.
        WriteErrorCase{"Mef", "fits:mef", {64, 1024, 64}, 65536, {true, false, false}, {"f_000000.fits"},
                       {R"(FitsRecorder: error writing MEF extension: File too large: .*/f_000000\.fits \(cfitsio status=\d+\))"}},
        // Two 128 KiB planes fit in 300 KiB, the third does not: the cube keeps two.
        WriteErrorCase{"Cube", "fits:cube", {256, 256, 256, 256}, 300 * 1024, {true, true, false, false}, {"f_000000.fits"},
                       {R"(FitsRecorder: fits_write_img failed at frame 2: File too large: .*/f_000000\.fits \(cfitsio status=\d+\))"}}),
    [](const ::testing::TestParamInfo<WriteErrorCase>& info) { return std::string(info.param.name); });

class FrameWithoutItsImage : public RecorderFailures, public ::testing::WithParamInterface<const char*> {};

// A frame whose buffer is too short, or that has no size, is refused before anything
// is read from it or written; the session goes on.
TEST_P(FrameWithoutItsImage, IsRefusedAndTheSessionGoesOn) {
  FitsRecorder recorder(recordingConfig(GetParam(), dir.path(), "f_${frame_id}.fits"), "cam");
  ASSERT_TRUE(recorder.open());
  DataFrame short_buffer = makeFrame(dt::UInt16, 16, 16, 2, 0);
  // Removing one byte leaves 511 of the 512 bytes that a 16x16 UInt16 image needs.
  short_buffer.data.pop_back();
  DataFrame no_height = makeFrame(dt::UInt16, 16, 16, 3, 0);
  // A zero height gives the frame no size at all, and the log reports it by its size rather than
  // by its buffer.
  no_height.height = 0;
  // Resetting again just before the frames makes the short-buffer failure the first in a fresh
  // window, so it is logged and the next one is not.
  FrameFailureLog::reset();
  EXPECT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 16, 16, 1, 0)));
  EXPECT_FALSE(recorder.recordFrame(short_buffer));
  EXPECT_FALSE(recorder.recordFrame(no_height));
  EXPECT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 16, 16, 4, 0)));
  EXPECT_EQ(recorder.framesWritten(), 2);
  // Two accepted frames of 16*16*2 = 512 bytes each; refused frames add nothing.
  EXPECT_EQ(recorder.bytesWritten(), 2u * 512u);
  EXPECT_EQ(recorder.writeErrors(), 2);
  EXPECT_TRUE(hasLogLine(log, "ERROR",
                         "FitsRecorder: frame 2 cannot be written: 16x16 UInt16 needs 512 bytes, the buffer holds 511"));
  // The second failure came within the same second: counted, not logged.
  EXPECT_FALSE(log.contains("FitsRecorder: frame 3 cannot be written"));
  // After a reset, the same sizeless frame is logged. writeErrors still rises on every refusal,
  // logged or not, and reaches 3.
  FrameFailureLog::reset();
  EXPECT_FALSE(recorder.recordFrame(no_height));
  EXPECT_TRUE(hasLogLine(log, "ERROR", "FitsRecorder: frame 3 cannot be written: size 16x0"));
  EXPECT_EQ(recorder.writeErrors(), 3);
  recorder.close();

  long long images = 0;
  for (const std::string& path : recorder.getWrittenFiles()) {
    EXPECT_TRUE(fitsverifyClean(path));
    FitsReader file(path);
    const std::vector<long long> sizes = file.imageSize();
    // A three-axis image is a cube whose third axis counts its planes. Otherwise each HDU holds
    // one frame, whether as a single file or as an extension of a MEF file.
    images += sizes.size() == 3 ? sizes[2] : file.hduCount();
  }
  EXPECT_EQ(images, 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FrameWithoutItsImage, ::testing::Values("fits", "fits:mef", "fits:cube"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return formatTestName(info.param); });

// The cube takes its shape and type from the first frame. A narrower frame and a signed frame of
// the same size are skipped with a WARNING and counted as write errors, and the frames kept on
// either side become adjacent planes.
TEST_F(RecorderFailures, CubeSkipsFramesOfAnotherShape) {
  RecordingConfig config = recordingConfig("fits:cube", dir.path(), "c.fits");
  config.cube_timestamp_table = true;
  FitsRecorder recorder(config, "cam");
  ASSERT_TRUE(recorder.open());
  const DataFrame first = makeFrame(dt::UInt16, 16, 16, 1, 1);
  const DataFrame last = makeFrame(dt::UInt16, 16, 16, 4, 4);
  EXPECT_TRUE(recorder.recordFrame(first));
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 16, 2, 2)));
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::Int16, 16, 16, 3, 3)));
  EXPECT_TRUE(recorder.recordFrame(last));
  EXPECT_TRUE(hasLogLine(log, "WARNING",
                         "FitsRecorder: skipping frame 2 (8x16, dtype=UInt16): the cube holds 16x16, dtype=UInt16"));
  EXPECT_TRUE(hasLogLine(log, "WARNING",
                         "FitsRecorder: skipping frame 3 (16x16, dtype=Int16): the cube holds 16x16, dtype=UInt16"));
  EXPECT_EQ(recorder.framesWritten(), 2);
  EXPECT_EQ(recorder.writeErrors(), 2);
  recorder.close();

  const std::string path = (dir.path() / "c.fits").string();
  EXPECT_TRUE(fitsverifyClean(path));
  FitsReader file(path);
  EXPECT_EQ(file.imageSize(), (std::vector<long long>{16, 16, 2}));
  EXPECT_EQ(file.keyLong("NFRAMES"), 2);
  // Reads 512 two-byte pixels from pixel 1. The last frame therefore starts at byte 512, right
  // after the first 256-pixel plane.
  const auto planes = file.readPixels(TUSHORT, 2, 1, 2 * 256);
  EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), planes.begin()));
  EXPECT_TRUE(std::equal(last.data.begin(), last.data.end(), planes.begin() + 512));
  // HDU 2 is the timestamp table, and its first column lists only the ids of the kept frames, 1
  // and 4.
  file.moveTo(2);
  EXPECT_EQ(file.columnLongs(1), (std::vector<long long>{1, 4}));
}

// With the policy "overwrite" and a folder under the final name, the rename fails.
TEST_F(RecorderFailures, SingleFileThatCannotTakeItsNameIsRemoved) {
  // A non-empty folder already has the final name, so renaming the temporary file onto it fails
  // even under the overwrite policy.
  fs::create_directories(dir.path() / "x.fits" / "inside");
  RecordingConfig config = recordingConfig("fits", dir.path(), "x.fits");
  config.overwrite_policy = "overwrite";
  FitsRecorder recorder(config, "cam");
  ASSERT_TRUE(recorder.open());
  EXPECT_FALSE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
  EXPECT_EQ(recorder.writeErrors(), 1);
  EXPECT_TRUE(anyMessageMatches(log, "ERROR", R"(FitsRecorder: cannot rename '.*/\.x\.fits\.part' to '.*/x\.fits': .+)"));
  // Only the folder remains, which shows the single frame's temporary file was deleted after the
  // failed rename.
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"x.fits"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "x.fits" / "inside"));
}

// A complete multi-frame file is not thrown away for want of its name.
TEST_F(RecorderFailures, MultiExtensionFileThatCannotTakeItsNameIsKept) {
  fs::create_directories(dir.path() / "x.fits" / "inside");
  RecordingConfig config = recordingConfig("fits:mef", dir.path(), "x.fits");
  config.overwrite_policy = "overwrite";
  FitsRecorder recorder(config, "cam");
  ASSERT_TRUE(recorder.open());
  EXPECT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 4, 4, 1, 0)));
  recorder.close();
  // The file never reached its final name, so it is not reported as written, although it stays on
  // disk.
  EXPECT_TRUE(recorder.getWrittenFiles().empty());
  EXPECT_TRUE(anyMessageMatches(log, "ERROR", R"(FitsRecorder: cannot rename .*; the file is kept under its temporary name)"));
  EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{".x.fits.part", "x.fits"}));
  EXPECT_TRUE(fitsverifyClean((dir.path() / ".x.fits.part").string()));
}

// /proc/self/statm gives the total and resident sizes in pages. The resident count times the page
// size is in bytes, so 5000 pages of 4096 bytes give 20480000. If the file cannot be read, both
// counts stay 0.
long residentBytes() {
  long pages_total = 0;
  long pages_resident = 0;
  std::ifstream("/proc/self/statm") >> pages_total >> pages_resident;
  return pages_resident * sysconf(_SC_PAGESIZE);
}

// 300 frames of 1 MiB: a recorder holding the frames would grow by 300 MiB.
TEST_F(RecorderFailures, LongCubeKeepsMemoryFlat) {
  // Captures at info level here, so any per-frame debug messages are not held while memory is
  // being measured.
  captureLog(nubra::fnd::kInfo);
  RecordingConfig config = recordingConfig("fits:cube", dir.path(), "long.fits");
  config.cube_timestamp_table = true;
  FitsRecorder recorder(config, "cam");
  ASSERT_TRUE(recorder.open());
  // Each 1024x512 UInt16 frame is 1 MiB. The same buffer is reused with only frame_id changed, so
  // any growth must come from the recorder.
  DataFrame frame = makeFrame(dt::UInt16, 1024, 512, 0, 1);
  constexpr int kWarmUp = 20;
  constexpr int kFrames = 320;
  // The warm-up frames let buffers settle before the baseline reading is taken.
  for (int i = 0; i < kWarmUp; ++i) {
    frame.frame_id = i;
    ASSERT_TRUE(recorder.recordFrame(frame));
  }
  const long warm = residentBytes();
  for (int i = kWarmUp; i < kFrames; ++i) {
    frame.frame_id = i;
    ASSERT_TRUE(recorder.recordFrame(frame));
  }
  const long grown = residentBytes() - warm;
  // 32 MiB leaves room for noise while staying far below the roughly 300 MiB that keeping the
  // frames would cost.
  EXPECT_LT(grown, 32L << 20) << "resident memory grew by " << (grown >> 20) << " MiB over "
                              << kFrames - kWarmUp << " frames of 1 MiB";
  recorder.close();

  FitsReader file((dir.path() / "long.fits").string());
  // All 320 frames become planes, and the table's first column runs from id 0 to 319.
  EXPECT_EQ(file.imageSize(), (std::vector<long long>{1024, 512, kFrames}));
  file.moveTo(2);
  const std::vector<long long> ids = file.columnLongs(1);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), kFrames - 1);
}

}  // namespace
}  // namespace vistar::test
