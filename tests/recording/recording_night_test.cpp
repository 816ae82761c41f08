// What a night brings to a recording session: a disk that fills up and a folder that
// vanishes. The full disk is a small tmpfs mounted for the test (tests run as root);
// where mounting is refused the tests are skipped. Every file kept is read back by
// fitsverify and astropy.

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <fstream>

#include "astropy_reading.hpp"
#include "raw_ws_peer.hpp"
#include "session_fixture.hpp"
#include "ws_client.hpp"

namespace vistar::test {
namespace {

// The recording directory on a 40 MB tmpfs of its own.
class SmallDisk : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, "size=40m") != 0) {
      GTEST_SKIP() << "cannot mount a 40 MB tmpfs on " << root_ << " (" << std::strerror(errno)
                   << "): the full-disk cases need root";
    }
    mounted_ = true;
    config_.set_values["Width"] = "512";
    config_.set_values["Height"] = "512";
    config_.set_values["PixelFormat"] = "Mono16";
    config_.set_values["AcquisitionFrameRate"] = "100";
    config_.recording.min_free_space_mb = 0;  // the disk is meant to fill up
  }
  void TearDown() override {
    ServerTest::TearDown();  // the server lets go of its files first
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code error;
    fs::remove_all(base_, error);
  }

  bool mounted_ = false;
};

struct FullDiskCase {
  const char* name;
  const char* body;
  bool table;
};

class FullDisk : public SmallDisk, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, EndsTheSessionKeepingEveryFrameAlreadyWrittenUnderTheFinalName) {
  const FullDiskCase& c = GetParam();
  startAcquiring();
  ASSERT_EQ(post("/recording/start", c.body).rfind(R"({"status":"ok")", 0), 0u);
  ASSERT_TRUE(waitForIdle());  // the failed write ends the session by itself

  const std::string done = status();
  const auto frames = static_cast<long>(member(done, "frames_done"));
  EXPECT_GE(frames, 10) << done;
  EXPECT_GE(member(done, "write_errors"), 1) << done;
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u) << done;
  EXPECT_NE(done.find(R"("last_error":"No space left on device: )" + files[0].string() + "\""), std::string::npos)
      << done;
  EXPECT_EQ(entryCount(root_), 1u) << "no temporary file is left";
  EXPECT_EQ(get("/recording/files").rfind(R"({"files":[")" + files[0].string() + R"("],)", 0), 0u);

  const std::vector<long> ids = frameIdsOf(files[0]);
  if (c.table) {
    EXPECT_EQ(planesOf(files[0]), frames);
  } else {
    EXPECT_EQ(static_cast<long>(ids.size()), frames);
  }
  EXPECT_EQ(fitsverifyErrors(files[0]), "") << files[0];
  const AstropyReading reading = readWithAstropy(files[0], base_ / "astropy");
  EXPECT_TRUE(reading.ok) << reading.report;
  EXPECT_EQ(reading.rows, c.table ? static_cast<std::size_t>(frames) : 0u) << reading.report;
  EXPECT_TRUE(log_->contains("Recording: session ended by a write failure: No space left on device"));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FullDisk,
    testing::Values(FullDiskCase{"Mef", R"({"nb_of_frames": 0, "format": "fits:mef"})", false},
                    FullDiskCase{"CubeWithTable",
                                 R"({"nb_of_frames": 0, "format": "fits:cube", "cube_timestamp_table": true})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A disk with room for a cube's planes but not for its TIMESTAMPS table, which is
// written at close: the planes are kept, complete and readable, and the session says
// what was lost and why.
TEST_F(SmallDisk, ACubeWhoseTableNoLongerFitsKeepsItsPlanes) {
  startAcquiring();
  // The cube's size with and without its table, from a first session on the empty disk.
  const auto cubeSize = [&](const char* table) {
    post("/recording/start", std::string(R"({"nb_of_frames": 5, "format": "fits:cube", "directory": "probe", )"
                                         R"("cube_timestamp_table": )") + table + "}");
    EXPECT_TRUE(waitForIdle());
    const auto files = fitsFiles(root_ / "probe");
    const auto size = files.size() == 1 ? static_cast<std::int64_t>(fs::file_size(files[0])) : -1;
    fs::remove_all(root_ / "probe");
    return size;
  };
  const std::int64_t with_table = cubeSize("true");
  const std::int64_t planes_only = cubeSize("false");
  ASSERT_GT(with_table, planes_only);
  const auto pages = [](std::int64_t bytes) { return (bytes + 4095) / 4096; };
  ASSERT_GE(pages(with_table) - pages(planes_only), 2) << "the table must need more than the one spare page";
  // Room for the planes, the rows' side file and one page more: the table cannot fit.
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(root_.c_str(), &disk), 0);
  const std::int64_t free_bytes = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  const std::int64_t room = (pages(planes_only) + 2) * 4096;
  std::ofstream(root_ / "filler.bin") << std::string(static_cast<std::size_t>(free_bytes - room), 'x');

  post("/recording/start", R"({"nb_of_frames": 5, "format": "fits:cube", "cube_timestamp_table": true})");
  ASSERT_TRUE(waitForIdle());
  const std::string done = status();
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u) << done;
  EXPECT_LT(fs::file_size(files[0]), static_cast<std::uintmax_t>(with_table));
  EXPECT_EQ(fs::file_size(files[0]) % 2880, 0u) << "whole FITS blocks";
  std::ifstream cube(files[0], std::ios::binary);
  std::string header(2 * 2880, '\0');
  cube.read(header.data(), static_cast<std::streamsize>(header.size()));
  std::size_t nframes_cards = 0;
  for (std::size_t card = 0; card + 80 <= header.size(); card += 80) nframes_cards += header.compare(card, 8, "NFRAMES ") == 0;
  EXPECT_EQ(nframes_cards, 1u) << "completing the cube again writes its keywords once";
  EXPECT_EQ(planesOf(files[0]), 5) << done;
  EXPECT_EQ(fitsverifyErrors(files[0]), "") << files[0];
  EXPECT_EQ(member(done, "frames_done"), 5) << done;
  EXPECT_NE(done.find(R"("last_error":"No space left on device: )" + files[0].string() + "\""), std::string::npos)
      << done;
  EXPECT_TRUE(log_->contains("kept without its TIMESTAMPS table (5 frames): No space left on device"));
  EXPECT_EQ(entryCount(root_), 2u) << "the cube and the filler, no temporary file";
}

TEST_F(SmallDisk, OneFilePerFrameGoesOnAndSaysWhyFramesFailed) {
  startAcquiring();
  std::ofstream(root_ / "filler.bin") << std::string(36u << 20, 'x');  // 36 of the 40 MB taken
  post("/recording/start", R"({"nb_of_frames": 0, "format": "fits"})");
  ASSERT_TRUE(eventually([&] { return member(status(), "write_errors") >= 5; }));
  EXPECT_TRUE(recording()) << "one file per frame goes on";
  EXPECT_NE(status().find(R"("last_error":"No space left on device: )" + root_.string() + "/"), std::string::npos)
      << status();
  // Space is back: frames are written again.
  fs::remove(root_ / "filler.bin");
  const double before = member(status(), "frames_done");
  EXPECT_TRUE(eventually([&] { return member(status(), "frames_done") >= before + 5; }));
  post("/recording/stop");
  for (const auto& file : fitsFiles(root_)) ASSERT_EQ(fitsverifyErrors(file), "") << file;
  EXPECT_EQ(static_cast<double>(fitsFiles(root_).size()), member(status(), "frames_done"));
}

// A file system that turns read-only under a session (a failing disk remounted by the
// kernel): every frame is a write error saying why; the session resumes once it is writable.
TEST_F(SmallDisk, AFolderTurnedReadOnlyCountsWriteErrorsUntilItIsWritableAgain) {
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 0, "format": "fits"})");
  ASSERT_TRUE(eventually([&] { return member(status(), "frames_done") >= 3; }));
  // Refused (EBUSY) while a frame's file is open for writing: tried until it falls
  // between two files.
  const auto remountReadOnly = [&] {
    return ::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  };
  ASSERT_TRUE(eventually(remountReadOnly)) << std::strerror(errno);
  ASSERT_TRUE(eventually([&] { return member(status(), "write_errors") >= 3; }));
  EXPECT_TRUE(recording()) << "one file per frame goes on";
  EXPECT_NE(status().find(R"("last_error":"Read-only file system: )" + root_.string() + "/"), std::string::npos)
      << status();
  ASSERT_EQ(::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  const double before = member(status(), "frames_done");
  EXPECT_TRUE(eventually([&] { return member(status(), "frames_done") >= before + 3; }));
  post("/recording/stop");
  EXPECT_EQ(static_cast<double>(fitsFiles(root_).size()), member(status(), "frames_done"));
}

TEST_F(SmallDisk, GuardRefusesAStartCreatingNothing) {
  config_.recording.min_free_space_mb = 64;
  startAcquiring();
  for (const char* body : {"", R"({"directory": "night", "format": "fits:mef"})"}) {
    SCOPED_TRACE(body);
    const std::string dir = std::string(body).empty() ? root_.string() : (root_ / "night").string();
    EXPECT_EQ(post("/recording/start", body),
              R"({"status":"error","message":"Not enough free space: 40 MB free in )" + dir +
                  R"(, recording.min_free_space_mb is 64"})");
    EXPECT_FALSE(recording());
  }
  EXPECT_EQ(entryCount(root_), 0u);
}

class FreeSpaceGuard : public SmallDisk, public testing::WithParamInterface<const char*> {};

TEST_P(FreeSpaceGuard, EndsTheSessionLikeALimitBeforeTheDiskFills) {
  config_.recording.min_free_space_mb = 24;  // 16 of the 40 MB may be written
  startAcquiring();
  ASSERT_EQ(post("/recording/start", std::string(R"({"nb_of_frames": 0, "format": ")") + GetParam() + "\"}")
                .rfind(R"({"status":"ok")", 0),
            0u);
  ASSERT_TRUE(waitForIdle());
  const std::string done = status();
  EXPECT_NE(done.find(R"("write_errors":0,"last_error":"Recording stopped: free space in )" + root_.string() +
                      R"( below 24 MB")"),
            std::string::npos)
      << done;
  EXPECT_TRUE(logged("WARNING", "Recording stopped: free space in " + root_.string() + " below 24 MB"));
  const auto files = fitsFiles(root_);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(entryCount(root_), files.size()) << "no temporary file is left";
  long frames = 0;
  for (const auto& file : files) {
    EXPECT_EQ(fitsverifyErrors(file), "") << file;
    frames += static_cast<long>(frameIdsOf(file).size());
  }
  EXPECT_EQ(static_cast<double>(frames), member(done, "frames_done"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FreeSpaceGuard, testing::Values("fits:mef", "fits"),
                         [](const auto& info) { return std::string(info.param) == "fits" ? "Single" : "Mef"; });

class VanishedFolder : public RecordingTest, public testing::WithParamInterface<const char*> {};

TEST_P(VanishedFolder, CountsWriteErrorsAndNeverClaimsAFileIsKept) {
  startAcquiring();
  post("/recording/start", std::string(R"({"nb_of_frames": 0, "directory": "night", "format": ")") + GetParam() + "\"}");
  ASSERT_TRUE(eventually([&] { return member(status(), "frames_done") >= 3; }));
  ASSERT_TRUE(removeFolderBeingWritten(root_ / "night"));
  EXPECT_NE(post("/recording/stop").find(R"("frames_recorded":0,)"), std::string::npos) << status();
  const std::string done = status();
  EXPECT_GE(member(done, "write_errors"), 3) << done;
  EXPECT_NE(done.find(R"("last_error":"No such file or directory: )" + (root_ / "night").string() + "/"),
            std::string::npos)
      << done;
  EXPECT_FALSE(log_->contains("kept under its temporary name"));
  EXPECT_EQ(get("/recording/files").rfind(R"({"files":[],)", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, VanishedFolder, testing::Values("fits:mef", "fits:cube"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

// Live viewers cost the recording nothing it does not count: ten raw viewers of whole
// frames at 100 fps, half of them never reading, while a session records 300 frames.
// Every frame id between the session's first and last is in the file or counted as a
// drop.
TEST_F(RecordingTest, RawViewersNeverCostAnUncountedFrame) {
  config_.set_values["Width"] = "512";
  config_.set_values["Height"] = "512";
  config_.set_values["PixelFormat"] = "Mono16";
  config_.set_values["AcquisitionFrameRate"] = "100";
  config_.streaming.enabled = true;
  config_.web_interface.compression = "raw";
  config_.web_interface.max_image_width = 512;
  config_.web_interface.max_image_height = 512;
  config_.web_interface.max_fps = 100;
  startAcquiring();
  std::vector<std::unique_ptr<WsClient>> reading;
  std::vector<std::unique_ptr<RawWsPeer>> stalled;
  for (int i = 0; i < 5; ++i) {
    reading.push_back(std::make_unique<WsClient>(server_->httpPort(), "/stream?format=binary"));
    ASSERT_TRUE(reading.back()->connected()) << reading.back()->error();
    stalled.push_back(std::make_unique<RawWsPeer>(server_->httpPort(), "/stream?format=binary", 4096));
    ASSERT_TRUE(stalled.back()->upgraded());
  }
  ASSERT_TRUE(reading.front()->waitForMessages(2, std::chrono::seconds(20)));
  post("/recording/start", R"({"nb_of_frames": 300, "format": "fits:mef"})");
  ASSERT_TRUE(waitForIdle(std::chrono::seconds(120)));
  const std::string done = status();
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<long> ids = frameIdsOf(files[0]);
  ASSERT_EQ(static_cast<double>(ids.size()), member(done, "frames_done")) << done;
  ASSERT_FALSE(ids.empty());
  const double missing = static_cast<double>(ids.back() - ids.front() + 1) - static_cast<double>(ids.size());
  EXPECT_EQ(missing, member(done, "drops") + member(done, "drops_capture")) << done;
  EXPECT_EQ(fitsverifyErrors(files[0]), "");
}

}  // namespace
}  // namespace vistar::test
