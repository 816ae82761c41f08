// Listing the recording directory (/recording/storage) and the last session's files
// (/recording/files) against files that real sessions wrote.

#include <map>

#include "files_fixture.hpp"

namespace vistar::test {
namespace {

using Listing = RecordedFiles;

// Checks the recording-directory listing (GET or POST /recording/storage) against the
// RecordedFiles samples: entry order, type and plane count per layout, sizes and totals,
// sub-folders, missing folders, symbolic links, escaped names and re-classification of changed
// files. listedEntries, member and stringMember parse the JSON answers. The LastFiles tests start
// real sessions through /recording/start and compare /recording/files with the FITS files the
// session left in the recording directory. The storage root holds one folder, night1, and four
// FITS files: two single_, one mef_ and one cube_.
TEST_F(Listing, FoldersComeFirstAndEveryFitsFileIsClassified) {
  const std::string answer = get("/recording/storage");
  const std::vector<ListedEntry> entries = listedEntries(answer);
  ASSERT_EQ(entries.size(), 5u) << answer;
  EXPECT_EQ(entries[0].name, "night1");
  EXPECT_EQ(entries[0].type, "folder");
  EXPECT_EQ(entries[0].size, 0);
  EXPECT_EQ(entries[0].planes, 0);
  EXPECT_EQ(entries[0].path, (root_ / "night1").string());

  // By name prefix: the type and planes each layout must get.
  const std::map<std::string, std::pair<std::string, long long>> expected = {
      {"single_", {"fits:single", 1}}, {"mef_", {"fits:mef", 3}}, {"cube_", {"fits:cube:ts", 5}}};
  std::map<std::string, int> seen;
  long long total = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const ListedEntry& entry = entries[i];
    SCOPED_TRACE(entry.name);
    // The prefix runs up to and including the first '_', so "mef_a.fits" gives "mef_". A name
    // without '_' makes find return npos, and npos + 1 wraps to 0, giving an empty prefix that
    // fails the assert below.
    const std::string prefix = entry.name.substr(0, entry.name.find('_') + 1);
    ASSERT_EQ(expected.count(prefix), 1u);
    EXPECT_EQ(entry.type, expected.at(prefix).first);
    EXPECT_EQ(entry.planes, expected.at(prefix).second);
    EXPECT_EQ(entry.path, (root_ / entry.name).string());
    // Each size must equal the size on disk. Their sum is checked against total_stored further
    // down.
    EXPECT_EQ(entry.size, static_cast<long long>(fs::file_size(root_ / entry.name)));
    total += entry.size;
    ++seen[prefix];
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{"cube_", 1}, {"mef_", 1}, {"single_", 2}}));
  EXPECT_EQ(answer.find("x.FITS"), std::string::npos) << "the extension test is case-sensitive";
  // For the default listing both directory and base_directory are the recording root.
  EXPECT_EQ(answer.rfind(R"({"directory":")" + root_.string() + R"(","base_directory":")" + root_.string() +
                             R"(","files":[)",
                         0),
            0u)
      << answer;
  // The count of 5 includes the night1 folder, whose listed size is 0.
  EXPECT_NE(answer.find(R"(],"count":5,"total_stored":)" + std::to_string(total) + R"(,"disk_capacity":)"),
            std::string::npos)
      << answer;
  EXPECT_GT(member(answer, "disk_available"), 0);
}

TEST_F(Listing, SubFolderAndPlainCube) {
  // Relative folders are taken inside the recording directory; POST and GET list the same.
  for (const std::string& body : {std::string(R"({"dir":"night1"})"), R"({"dir":")" + (root_ / "night1").string() + "\"}"}) {
    SCOPED_TRACE(body);
    const std::string answer = post("/recording/storage", body);
    EXPECT_EQ(stringMember(answer, "directory"), (root_ / "night1").string());
    EXPECT_EQ(stringMember(answer, "base_directory"), root_.string());
    const std::vector<ListedEntry> entries = listedEntries(answer);
    ASSERT_EQ(entries.size(), 1u) << answer;
    // The night1 cube is typed "fits:cube" with 3 planes, unlike the root's cube_ file, which is
    // "fits:cube:ts" with 5.
    EXPECT_EQ(entries[0].type, "fits:cube");
    EXPECT_EQ(entries[0].planes, 3);
    EXPECT_NE(answer.find(R"("count":1,)"), std::string::npos) << answer;
  }
}

// A missing folder and an empty folder both answer with an empty list and zeros, keeping the
// requested path as the directory.
TEST_F(Listing, MissingFolderListsNothingAndEmptyFolderListsNothing) {
  fs::create_directories(root_ / "empty");
  for (const char* dir : {"gone", "empty"}) {
    SCOPED_TRACE(dir);
    const std::string answer = post("/recording/storage", std::string(R"({"dir":")") + dir + "\"}");
    EXPECT_EQ(stringMember(answer, "directory"), (root_ / dir).string());
    EXPECT_NE(answer.find(R"("files":[],"count":0,"total_stored":0)"), std::string::npos) << answer;
  }
  // The disk fields are left out when the folder does not exist.
  EXPECT_EQ(post("/recording/storage", R"({"dir":"gone"})").find("disk_capacity"), std::string::npos);
}

TEST_F(Listing, LoopingAndDanglingLinksAreSkippedAndTheFolderFinished) {
  // The listing is counted before any links exist, so only the links' effect is measured.
  const std::size_t before = listedEntries(get("/recording/storage")).size();
  fs::create_symlink("loop.fits", root_ / "loop.fits");
  fs::create_symlink("a.fits", root_ / "b.fits");  // two links looping through each other
  fs::create_symlink("b.fits", root_ / "a.fits");
  fs::create_symlink("gone.fits", root_ / "dangling.fits");
  fs::create_symlink("gone", root_ / "dangling_dir");
  // The other five links loop or dangle and are skipped. This alias resolves to the single sample,
  // so the listing grows by exactly one.
  fs::create_symlink(single().filename(), root_ / "alias.fits");  // a link that stays inside is listed
  // Earlier listings may already have logged, so the lines are counted before this request.
  const std::size_t warnings = log_->count("entries skipped");
  const std::string answer = get("/recording/storage");
  const std::vector<ListedEntry> entries = listedEntries(answer);
  EXPECT_EQ(entries.size(), before + 1) << answer;
  EXPECT_NE(answer.find(R"("name":"alias.fits","size":)"), std::string::npos);
  // "dangling" is a name prefix, so it covers both dangling.fits and dangling_dir.
  for (const char* skipped : {"loop.fits", "a.fits", "b.fits", "dangling"}) {
    EXPECT_EQ(answer.find(std::string("\"name\":\"") + skipped), std::string::npos) << skipped;
  }
  EXPECT_EQ(log_->count("entries skipped"), warnings + 1) << "one line per listing";
  // All five skipped links are reported together in the one line.
  EXPECT_TRUE(log_->contains("5 entries skipped"));
}

TEST_F(Listing, NamesWithQuotesAndBackslashesAreEscapedAndComeBackInRequests) {
  const std::string odd = "it's \"quoted\" \\ back.fits";
  fs::copy_file(single(), root_ / odd);
  const std::string answer = get("/recording/storage");
  // Listed names are compared in their JSON-escaped form, as listedEntries returns them.
  const std::string escaped = server::jsonEscape(odd);
  bool found = false;
  for (const ListedEntry& entry : listedEntries(answer)) {
    if (entry.name != escaped) continue;
    found = true;
    EXPECT_EQ(entry.type, "fits:single");
    EXPECT_EQ(entry.path, server::jsonEscape((root_ / odd).string()));
  }
  EXPECT_TRUE(found) << answer;
  // The name as a JSON string in a request reaches the file.
  const std::string info = post("/recording/info", fileBody(root_ / odd));
  EXPECT_EQ(info.rfind(R"({"status":"ok","file":")" + server::jsonEscape((root_ / odd).string()) + "\"", 0), 0u)
      << info;
}

TEST_F(Listing, AListingSeesChangedFilesAgain) {
  // A file replaced under the same name is classified anew (the cache keys on size,
  // modification time and inode); a deleted file disappears.
  const fs::path file = root_ / "swap.fits";
  fs::copy_file(single(), file);
  auto typeOf = [&](const std::string& name) {
    for (const ListedEntry& entry : listedEntries(get("/recording/storage"))) {
      if (entry.name == name) return entry.type + "/" + std::to_string(entry.planes);
    }
    return std::string("absent");
  };
  EXPECT_EQ(typeOf("swap.fits"), "fits:single/1");
  // Overwriting with the cube changes the file's size, so the cached "single" answer must not be
  // reused.
  fs::copy_file(cube(), file, fs::copy_options::overwrite_existing);
  EXPECT_EQ(typeOf("swap.fits"), "fits:cube:ts/5");
  fs::remove(file);
  EXPECT_EQ(typeOf("swap.fits"), "absent");
}

using LastFiles = RecordingTest;

TEST_F(LastFiles, FilesOfTheSessionWithAbsolutePathsAndDiskSpace) {
  startAcquiring();
  // Before any session the file list is empty, but the disk fields are still present.
  EXPECT_EQ(get("/recording/files").rfind(R"({"files":[],"count":0,"disk_capacity":)", 0), 0u);
  ASSERT_NE(post("/recording/start", R"({"nb_of_frames": 3, "file_id": "last"})").find(R"("status":"ok")"),
            std::string::npos);
  ASSERT_TRUE(waitForIdle());
  const std::string answer = get("/recording/files");
  std::string expected = R"({"files":[)";
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 3u);
  // Each path is quoted and every one but the first is preceded by a comma, in the order fitsFiles
  // returns them.
  for (std::size_t i = 0; i < files.size(); ++i) expected += (i ? ",\"" : "\"") + files[i].string() + "\"";
  EXPECT_EQ(answer.rfind(expected + R"(],"count":3,"disk_capacity":)", 0), 0u) << answer;
  EXPECT_GT(member(answer, "disk_free"), 0);
}

// The session runs at 20 frames a second and, with 0 frames requested, goes on until the test
// posts /recording/stop.
TEST_F(LastFiles, WhileRecordingTheFilesSoFarAreShown) {
  config_.set_values["AcquisitionFrameRate"] = "20";
  startAcquiring();
  ASSERT_NE(post("/recording/start", R"({"nb_of_frames": 0, "file_id": "live"})").find(R"("status":"ok")"),
            std::string::npos);
  // A few files in, the list grows with the session (the folder may be a frame ahead).
  ASSERT_TRUE(eventually([&] { return member(get("/recording/files"), "count") >= 3; }));
  const std::string during = get("/recording/files");
  EXPECT_NE(during.find("live_acqcam_"), std::string::npos) << during;
  post("/recording/stop");
  const double after = member(get("/recording/files"), "count");
  // The count can only grow after the stop. It must then match the FITS files on disk exactly.
  EXPECT_GE(after, member(during, "count"));
  EXPECT_EQ(after, static_cast<double>(fitsFiles(root_).size()));
}

}  // namespace
}  // namespace vistar::test
