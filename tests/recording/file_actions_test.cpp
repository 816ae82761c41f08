// Organising recorded files: /recording/delete, /recording/move and /recording/mkdir,
// and how they keep the last session's file list current.

#include "files_fixture.hpp"

namespace vistar::test {
namespace {

using Actions = RecordedFiles;

// Deleting an absolute path inside the recording directory is logged at INFO. A second delete of
// the same file, or of a path below a folder that does not exist, answers "File not found". A body
// without "file" answers "No file specified".
TEST_F(Actions, DeleteInsideMissingAndWithoutAFile) {
  const fs::path file = single();
  EXPECT_EQ(post("/recording/delete", fileBody(file)), R"({"status":"ok","message":"File deleted"})");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(logged("INFO", "Deleted recording file: " + file.string()));
  EXPECT_EQ(post("/recording/delete", fileBody(file)), R"({"status":"error","message":"File not found"})");
  EXPECT_EQ(post("/recording/delete", fileBody("nowhere/x.fits")), R"({"status":"error","message":"File not found"})");
  EXPECT_EQ(post("/recording/delete", "{}"), R"({"status":"error","message":"No file specified"})");
  // A relative path is taken inside the recording directory.
  const fs::path relative = mef().filename();
  // A bare file name is resolved against root_.
  EXPECT_EQ(post("/recording/delete", fileBody(relative)), R"({"status":"ok","message":"File deleted"})");
  EXPECT_FALSE(fs::exists(root_ / relative));
}

TEST_F(Actions, DeleteRefusesTheRecordingDirectoryAndReportsAFolderThatIsNotEmpty) {
  // Every spelling of the recording directory itself is refused: absolute, ".", with a trailing
  // slash, and "night1/..", which leads back to root_.
  for (const std::string& itself : {root_.string(), std::string("."), root_.string() + "/", std::string("night1/..")}) {
    EXPECT_EQ(post("/recording/delete", fileBody(itself)),
              R"({"status":"error","message":"File is outside recording directory"})")
        << itself;
  }
  // A folder with contents is not removed recursively. The file system's message appears both in
  // the answer and in the log, and the cube inside survives.
  const std::string answer = post("/recording/delete", fileBody("night1"));
  EXPECT_EQ(answer, R"({"status":"error","message":"Directory not empty"})");
  EXPECT_TRUE(fs::exists(nightCube()));
  EXPECT_TRUE(log_->contains("Failed to delete file '" + (root_ / "night1").string() + "': Directory not empty"));
  fs::create_directories(root_ / "empty");
  // An empty folder is deleted with the same answer a file gets.
  EXPECT_EQ(post("/recording/delete", fileBody("empty")), R"({"status":"ok","message":"File deleted"})");
}

TEST_F(Actions, DeletingALinkRemovesTheLinkNotItsTarget) {
  const fs::path target = cube();
  fs::create_symlink(target, root_ / "link.fits");
  // Deleting a link removes the link, while the file it points to stays.
  EXPECT_EQ(post("/recording/delete", fileBody("link.fits")), R"({"status":"ok","message":"File deleted"})");
  EXPECT_FALSE(fs::is_symlink(root_ / "link.fits"));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(Actions, MoveIntoANewFolderAndOverAnExistingName) {
  const fs::path a = single();
  const fs::path b = mef();
  // The destination is relative and two levels deep; its folders are created as needed. Sources
  // may be given as absolute paths or as bare names. jsonString quotes the paths.
  const std::string body = R"({"dest":"sorted/deep","files":[)" + server::jsonString(a.string()) + "," +
                           server::jsonString(b.filename().string()) + "]}";
  EXPECT_EQ(post("/recording/move", body), R"({"status":"ok","moved":2,"failed":0})");
  EXPECT_TRUE(fs::exists(root_ / "sorted/deep" / a.filename()));
  EXPECT_TRUE(fs::exists(root_ / "sorted/deep" / b.filename()));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(logged("INFO", "Moved: " + a.string() + " -> " + (root_ / "sorted/deep" / a.filename()).string()));

  // A source that does not exist fails; one whose name exists in the folder replaces it.
  fs::copy_file(cube(), root_ / a.filename());
  // The first source is a new file with a name already taken in the destination. gone.fits does
  // not exist.
  const std::string again = R"({"dest":"sorted/deep","files":[")" + a.filename().string() + R"(","gone.fits"]})";
  // A failed source does not make the request fail: the status stays "ok" and the failure is
  // counted.
  EXPECT_EQ(post("/recording/move", again), R"({"status":"ok","moved":1,"failed":1})");
  // The file size now equals the cube's, so the earlier single-frame file was replaced.
  EXPECT_EQ(fs::file_size(root_ / "sorted/deep" / a.filename()), fs::file_size(cube()));
  EXPECT_TRUE(log_->contains("Failed to move 'gone.fits': "));

  // A missing dest, an empty file list, an empty dest and an empty body all give the same error.
  for (const char* missing : {R"({"files":["x.fits"]})", R"({"dest":"sorted","files":[]})", R"({"dest":"","files":["x"]})", "{}"}) {
    EXPECT_EQ(post("/recording/move", missing), R"({"status":"error","message":"Missing files or dest"})") << missing;
  }
  std::ofstream(root_ / "plain") << "a file";
  // The destination lies below a regular file, so it cannot be created. Only the message prefix is
  // fixed; the rest comes from the file system.
  EXPECT_EQ(post("/recording/move", R"({"dest":"plain/sub","files":["x.FITS"]})")
                .rfind(R"({"status":"error","message":"Cannot create directory: )", 0),
            0u);
  // When the destination fails, the listed source stays where it was.
  EXPECT_TRUE(fs::exists(root_ / "x.FITS"));
}

TEST_F(Actions, MkdirNewNestedAndExisting) {
  // Nested folders are created in one request.
  EXPECT_EQ(post("/recording/mkdir", R"({"path":"a/b/c"})"), R"({"status":"ok","message":"Directory created"})");
  EXPECT_TRUE(fs::is_directory(root_ / "a/b/c"));
  EXPECT_TRUE(logged("INFO", "Created directory: " + (root_ / "a/b/c").string()));
  // Creating a folder that already exists answers with the same success.
  EXPECT_EQ(post("/recording/mkdir", R"({"path":"a/b/c"})"), R"({"status":"ok","message":"Directory created"})");
  // An absolute path inside the recording directory is accepted.
  const std::string absolute = R"({"path":")" + (root_ / "night2").string() + "\"}";
  EXPECT_EQ(post("/recording/mkdir", absolute), R"({"status":"ok","message":"Directory created"})");
  EXPECT_TRUE(fs::is_directory(root_ / "night2"));
  EXPECT_EQ(post("/recording/mkdir", R"({"path":""})"), R"({"status":"error","message":"No path specified"})");
  EXPECT_EQ(post("/recording/mkdir", "{}"), R"({"status":"error","message":"No path specified"})");
  // Below a file: the file system's error is the answer.
  const std::string over_file =
      post("/recording/mkdir", R"({"path":")" + single().filename().string() + "/sub\"}");
  // Only the prefix is checked, because the message text comes from the file system.
  EXPECT_EQ(over_file.rfind(R"({"status":"error","message":")", 0), 0u) << over_file;
}

using SessionFiles = RecordingTest;

// Three frames with a file_id produce three FITS files in this session.
TEST_F(SessionFiles, DeleteAndMoveKeepTheLastFilesCurrent) {
  startAcquiring();
  ASSERT_NE(post("/recording/start", R"({"nb_of_frames": 3, "file_id": "keep"})").find(R"("status":"ok")"),
            std::string::npos);
  // Waiting until the recording is idle lets the files be listed complete.
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(post("/recording/delete", fileBody(files[0].filename())), R"({"status":"ok","message":"File deleted"})");
  const std::string moved_body = R"({"dest":"kept","files":[")" + files[1].string() + R"("]})";
  EXPECT_EQ(post("/recording/move", moved_body), R"({"status":"ok","moved":1,"failed":0})");
  const fs::path moved = root_ / "kept" / files[1].filename();
  // /recording/files drops the deleted file, replaces the moved file's path with its new one and
  // keeps the order. The count becomes 2.
  EXPECT_EQ(get("/recording/files").rfind(R"({"files":[")" + moved.string() + R"(",")" + files[2].string() +
                                              R"("],"count":2,)",
                                          0),
            0u)
      << get("/recording/files");
}

}  // namespace
}  // namespace vistar::test
