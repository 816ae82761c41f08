// Sessions write only inside the recording directory: the directory and the file-name
// pattern of a request are confined, compared by whole path components.

#include "session_fixture.hpp"

namespace vistar::test {
namespace {

struct ConfinementCase {
  const char* what;
  std::string body;
  bool accepted;
};

using Confinement = RecordingTest;

TEST_F(Confinement, DirectoriesAndPatternsOutsideAreRefusedAndTouchNothing) {
  const fs::path sibling = root_.string() + "2";  // same text prefix, another folder
  const fs::path outside = fs::temp_directory_path() / ("vistar_outside_" + std::to_string(::getpid()));
  fs::create_directories(outside);
  fs::create_symlink(outside, root_ / "escape");
  fs::create_symlink("loop", root_ / "loop");
  const ConfinementCase cases[] = {
      {"relative folder inside", R"({"directory": "night1"})", true},
      {"absolute folder inside", R"({"directory": ")" + (root_ / "night2").string() + "\"}", true},
      {"absolute folder outside", R"({"directory": ")" + outside.string() + "\"}", false},
      {"parent folder", R"({"directory": "../x"})", false},
      {"sibling with the same prefix", R"({"directory": ")" + sibling.string() + "\"}", false},
      {"link inside pointing outside", R"({"directory": "escape/deeper"})", false},
      {"pattern climbing out", R"({"filename_pattern": "../../x.fits"})", false},
      {"absolute pattern", R"({"filename_pattern": "/tmp/x.fits"})", false},
      {"file id climbing out", R"({"file_id": "../../../x"})", false},
      {"NUL in the folder", R"({"directory": "night3\u0000/../.."})", false},
      {"folder through a looping link", R"({"directory": "loop/../escape"})", false},
      {"name too long for the file system", R"({"directory": ")" + std::string(256, 'n') + "/..\"}", false},
  };
  startAcquiring();
  for (const ConfinementCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = post("/recording/start", R"({"nb_of_frames": 1, )" + c.body.substr(1));
    if (c.accepted) {
      EXPECT_NE(answer.find(R"({"status":"ok")"), std::string::npos) << answer;
      ASSERT_TRUE(waitForIdle());
    } else {
      EXPECT_EQ(answer.rfind(R"({"status":"error","message":")", 0), 0u) << answer;
      EXPECT_FALSE(recording());
    }
  }
  EXPECT_EQ(fitsFiles(root_ / "night1").size(), 1u);
  EXPECT_EQ(fitsFiles(root_ / "night2").size(), 1u);
  EXPECT_EQ(entryCount(outside), 0u);
  EXPECT_FALSE(fs::exists(sibling));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "x"));
  fs::remove_all(outside);
}

// A recording directory named relative to the server's working folder (as the shipped
// configuration does), and not made yet: a session's folder lies in it once, where the
// answers say.
TEST_F(Confinement, ARelativeRecordingDirectoryHoldsTheSessionFolderOnce) {
  const fs::path working = fs::current_path();
  fs::current_path(base_);
  fs::remove_all(root_);
  config_.recording.directory = "recordings";
  startAcquiring();
  const std::string answer = post("/recording/start", R"({"nb_of_frames": 1, "directory": "night"})");
  EXPECT_NE(answer.find(R"("directory":"recordings/night")"), std::string::npos) << answer;
  const bool idle = waitForIdle();
  const std::string listed = get("/recording/files");
  fs::current_path(working);
  ASSERT_TRUE(idle);
  const auto files = fitsFiles(root_ / "night");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "recordings")) << "the directory's name taken twice";
  EXPECT_NE(listed.find("recordings/night/" + files[0].filename().string()), std::string::npos) << listed;
}

// The session's folder is held from its start: swapped for a link to the outside while
// the session runs, it still receives every file, and nothing appears outside.
TEST_F(Confinement, AFolderSwappedForALinkWhileRecordingKeepsTheFilesInside) {
  const fs::path outside = fs::temp_directory_path() / ("vistar_swapped_" + std::to_string(::getpid()));
  fs::create_directories(outside);
  startAcquiring();
  post("/recording/start", R"({"nb_of_frames": 0, "directory": "night", "format": "fits"})");
  ASSERT_TRUE(eventually([&] { return member(status(), "frames_done") >= 2; }));
  fs::rename(root_ / "night", root_ / "night_moved");
  fs::create_symlink(outside, root_ / "night");
  const double before = member(status(), "frames_done");
  ASSERT_TRUE(eventually([&] { return member(status(), "frames_done") >= before + 3; }));
  post("/recording/stop");
  EXPECT_EQ(entryCount(outside), 0u);
  EXPECT_EQ(static_cast<double>(fitsFiles(root_ / "night_moved").size()), member(status(), "frames_done"));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace vistar::test
