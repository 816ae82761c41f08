// Every file endpoint that takes a path keeps to the recording directory: paths are
// compared by whole components after links are resolved, and a refused request
// changes nothing. Each way out leads to a real FITS file or folder, so an endpoint
// that did not confine its path would answer with it.

#include <unistd.h>

#include "files_fixture.hpp"

namespace vistar::test {
namespace {

// The fixture adds a folder outside and a sibling folder, each holding a copy of a valid FITS
// file. It also adds two links inside root_ that point to the outside folder and to its file.
class FileConfinement : public RecordedFiles {
 protected:
  void SetUp() override {
    RecordedFiles::SetUp();
    // The process id in the name keeps test processes that run at the same time apart.
    outside_ = fs::temp_directory_path() / ("vistar_outside_" + std::to_string(::getpid()));
    // Example: a root of /tmp/rec gives /tmp/rec2. A plain text-prefix test would take this folder
    // as inside; a comparison by whole components does not.
    sibling_ = root_.string() + "2";  // the same text prefix as the recording directory
    for (const fs::path& dir : {outside_, sibling_}) {
      // Leftovers of an earlier run are removed first, since copy_file throws by default when the
      // target exists.
      fs::remove_all(dir);
      fs::create_directories(dir);
      fs::copy_file(single(), dir / "x.fits");
    }
    fs::create_symlink(outside_, root_ / "escape");
    fs::create_symlink(outside_ / "x.fits", root_ / "link.fits");
  }
  void TearDown() override {
    // The base fixture is torn down first, then the folders outside root_ are removed.
    RecordedFiles::TearDown();
    fs::remove_all(outside_);
    fs::remove_all(sibling_);
  }

  struct WayOut {
    const char* what;
    std::string path;
  };
  // Paths to an existing FITS file outside.
  std::vector<WayOut> filesOutside() const {
    // Each path is meant to be resolved from root_. The relative ones escape through "..", through
    // a folder link, or through a file link.
    return {{"absolute path outside", (outside_ / "x.fits").string()},
            {"parent folder", "../" + outside_.filename().string() + "/x.fits"},
            {"sibling with the same prefix", (sibling_ / "x.fits").string()},
            {"folder link inside pointing outside", "escape/x.fits"},
            {"file link inside pointing outside", "link.fits"}};
  }
  // Paths to a folder outside (existing, or to be created) .
  std::vector<WayOut> foldersOutside(const std::string& leaf) const {
    // An empty leaf names the folder itself, as the storage test uses it; otherwise it names a
    // folder below it.
    const auto below = [&](const std::string& dir) { return leaf.empty() ? dir : dir + "/" + leaf; };
    return {{"absolute path outside", below(outside_.string())},
            {"parent folder", below("../" + outside_.filename().string())},
            {"sibling with the same prefix", below(sibling_.string())},
            {"folder link inside pointing outside", below("escape")}};
  }
  // Nothing outside changed.
  void expectOutsideUntouched() {
    // A refused delete would remove a file or a link, and a refused move or mkdir would add an
    // entry. Each outside folder must therefore still hold only x.fits, and both links must
    // remain.
    for (const fs::path& dir : {outside_, sibling_}) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"x.fits"}) << dir;
    }
    EXPECT_TRUE(fs::is_symlink(root_ / "link.fits"));
    EXPECT_TRUE(fs::is_symlink(root_ / "escape"));
  }

  fs::path outside_;
  fs::path sibling_;
};

TEST_F(FileConfinement, FileFieldsOutsideAreRefused) {
  const std::string refused = R"({"status":"error","message":"File is outside recording directory"})";
  for (const WayOut& way : filesOutside()) {
    SCOPED_TRACE(way.what);
    // Each read endpoint and delete give the same refusal for every way out.
    for (const char* endpoint :
         {"/recording/info", "/recording/header", "/recording/timestamps", "/recording/image", "/recording/delete"}) {
      EXPECT_EQ(post(endpoint, fileBody(way.path)), refused) << endpoint;
    }
    // A move takes the source inside and counts the one outside as failed.
    fs::copy_file(single(), root_ / "mine.fits");
    const std::string move = R"({"dest":"inside","files":["mine.fits",)" + server::jsonString(way.path) + "]}";
    // A move is not refused as a whole: the source inside moves, and the one outside counts as
    // failed.
    EXPECT_EQ(post("/recording/move", move), R"({"status":"ok","moved":1,"failed":1})");
    EXPECT_TRUE(fs::remove(root_ / "inside" / "mine.fits"));
    expectOutsideUntouched();
  }
  // The same file reached from inside is readable, so the refusals above are the confinement's.
  fs::copy_file(outside_ / "x.fits", root_ / "inside.fits");
  // The same bytes reached from inside read fine, so the refusals above come from the confinement
  // and not from the file.
  EXPECT_EQ(post("/recording/info", fileBody("inside.fits")).rfind(R"({"status":"ok")", 0), 0u);
}

TEST_F(FileConfinement, DestinationsAndNewFoldersOutsideAreRefused) {
  const fs::path kept = single();
  for (const WayOut& way : foldersOutside("new")) {
    SCOPED_TRACE(way.what);
    const std::string move = "{\"dest\":" + server::jsonString(way.path) + R"(,"files":[)" +
                             server::jsonString(kept.string()) + "]}";
    // A destination outside refuses the whole move, and mkdir refuses the folder. The source file
    // stays in place.
    EXPECT_EQ(post("/recording/move", move), R"({"status":"error","message":"Destination is outside recording directory"})");
    EXPECT_EQ(post("/recording/mkdir", "{\"path\":" + server::jsonString(way.path) + "}"),
              R"({"status":"error","message":"Directory is outside recording directory"})");
    EXPECT_TRUE(fs::exists(kept));
    expectOutsideUntouched();
  }
}

TEST_F(FileConfinement, HostileTextsLoopsAndLongNamesNeverCrossTheWall) {
  // A link that points to itself, so resolving it fails.
  fs::create_symlink("loop.fits", root_ / "loop.fits");
  fs::create_directories(root_ / "emptydir");
  const auto error = [](const std::string& message) { return R"({"status":"error","message":")" + message + "\"}"; };
  const std::string invalid = error("Invalid path");
  const std::string too_long = error("Path too long");
  std::string many_names;
  while (many_names.size() <= 4096) many_names += "a/";
  struct Case {
    const char* what;
    std::string path;
    std::string read;   // info, header, timestamps, image
    std::string remove;
    std::string mkdir;
  };
  // NUL and control characters answer "Invalid path", and over-long names answer "Path too long",
  // on every endpoint. Through the looping link, reads answer "Cannot open FITS file", while
  // delete and mkdir pass on the file system's message.
  const Case cases[] = {
      {"NUL alone", std::string(1, '\0'), invalid, invalid, invalid},
      {"NUL after a folder", std::string("emptydir/") + '\0', invalid, invalid, invalid},
      {"control character", "x\x01.fits", invalid, invalid, invalid},
      {"a name too long for the file system, then ..", std::string(300, 'A') + "/../escape/x.fits", too_long,
       too_long, too_long},
      {"a path above 4096 bytes", many_names + "x.fits", too_long, too_long, too_long},
      {"through a looping link", "loop.fits/../escape/x.fits", error("Cannot open FITS file"),
       error("Too many levels of symbolic links"), error("Too many levels of symbolic links")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = server::jsonString(c.path);
    for (const char* endpoint : {"/recording/info", "/recording/header", "/recording/timestamps", "/recording/image"}) {
      EXPECT_EQ(post(endpoint, "{\"file\":" + name + "}"), c.read) << endpoint;
    }
    EXPECT_EQ(post("/recording/delete", "{\"file\":" + name + "}"), c.remove);
    EXPECT_EQ(post("/recording/mkdir", "{\"path\":" + name + "}"), c.mkdir);
    // Whatever the path, a move with it as source moves nothing and counts one failure.
    EXPECT_EQ(post("/recording/move", R"({"dest":"inside","files":[)" + name + "]}"),
              R"({"status":"ok","moved":0,"failed":1})");
    // In the looping-link case, the read answer is not what storage or a move destination give, so
    // those two checks are skipped there.
    if (c.read != error("Cannot open FITS file")) {
      EXPECT_EQ(post("/recording/storage", "{\"dir\":" + name + "}"), c.read);
      EXPECT_EQ(post("/recording/move", "{\"dest\":" + name + R"(,"files":["x.FITS"]})"), c.read);
    }
    expectOutsideUntouched();
    // emptydir and root_ must survive. For example, "emptydir/" followed by NUL, if cut at the
    // NUL, would name emptydir for a delete.
    EXPECT_TRUE(fs::is_directory(root_ / "emptydir"));
    EXPECT_TRUE(fs::is_directory(root_));
  }
}

TEST_F(FileConfinement, StorageOfAFolderOutsideListsTheRecordingDirectory) {
  // The number of entries in the plain listing is the reference.
  const std::size_t inside = listedEntries(get("/recording/storage")).size();
  for (const WayOut& way : foldersOutside("")) {
    SCOPED_TRACE(way.what);
    const std::string answer = post("/recording/storage", "{\"dir\":" + server::jsonString(way.path) + "}");
    // A folder outside falls back to root_: the listing is the recording directory's, with the
    // same number of entries.
    EXPECT_EQ(stringMember(answer, "directory"), root_.string());
    EXPECT_EQ(listedEntries(answer).size(), inside);
  }
  // The links themselves are left out of the listing: they lead outside.
  EXPECT_EQ(get("/recording/storage").find("escape"), std::string::npos);
  EXPECT_EQ(get("/recording/storage").find("link.fits"), std::string::npos);
}

}  // namespace
}  // namespace vistar::test
