// The descriptor wall around a folder, without a server: which path texts are refused
// before any look-up, how a client's path is taken relative to the folder, and what
// the kernel refuses beneath it (links out, "..", loops), changes included.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "paths/confined_folder.hpp"
#include "paths/path_text.hpp"

namespace vistar::test {
namespace {

namespace fs = std::filesystem;
using namespace vistar::server;

// Components up to 255 bytes and whole paths up to 4096 bytes pass, and one byte more is TooLong.
// A 256-byte component is refused even though a later ".." would cancel it, so the check runs on
// the text before any resolution. Bytes of 0x80 and above (UTF-8) are not control characters.
TEST(PathText, ControlCharactersAndOversizedPathsAreRefused) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<PathTextFault> fault;
  };
  const Case cases[] = {
      {"ordinary", "night1/a.fits", std::nullopt},
      {"NUL alone", std::string(1, '\0'), PathTextFault::Invalid},
      {"NUL after a folder", std::string("emptydir/") + '\0', PathTextFault::Invalid},
      {"newline", "a\nb", PathTextFault::Invalid},
      {"unit separator", "a\x1f", PathTextFault::Invalid},
      {"DEL", "a\x7f", PathTextFault::Invalid},
      {"UTF-8 is not a control character", "caf\xc3\xa9.fits", std::nullopt},
      {"255-byte name", std::string(255, 'A'), std::nullopt},
      {"256-byte name", std::string(256, 'A') + "/../x", PathTextFault::TooLong},
      {"4096 bytes of short names", [] {
         // Appends "a/" 2048 times, reaching exactly 4096 bytes.
         std::string path;
         while (path.size() < 4096) path += "a/";
         return path;
       }(), std::nullopt},
      {"4097 bytes of short names", [] {
         // The loop overshoots to 4098 bytes, and the cut leaves 4097 bytes ending in "a".
         std::string path;
         while (path.size() < 4097) path += "a/";
         return path.substr(0, 4097);
       }(), PathTextFault::TooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(pathTextFault(c.path), c.fault) << c.what;
  EXPECT_STREQ(pathTextMessage(PathTextFault::Invalid), "Invalid path");
  EXPECT_TRUE(hasParentComponent("a/../b"));
  EXPECT_TRUE(hasParentComponent(".."));
  // Only a whole ".." component counts; "..b" and "c.." are ordinary names.
  EXPECT_FALSE(hasParentComponent("a/..b/c.."));
}

class Wall : public testing::Test {
 protected:
  void SetUp() override {
    // A per-process folder name keeps concurrent test processes apart, and any leftover from an
    // earlier run is removed first.
    base_ = fs::temp_directory_path() / ("vistar_wall_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_ / "sub");
    fs::create_directories(outside_);
    std::ofstream(outside_ / "victim.fits") << "outside";
    std::ofstream(root_ / "sub" / "in.fits") << "inside";
    // The links cover each way out and each way that stays in: a relative folder link out, an
    // absolute file link out, relative links inside, a self-loop, absolute links to files inside,
    // and chains of absolute links ending inside and outside.
    fs::create_symlink("../outside", root_ / "link_dir");
    fs::create_symlink(outside_ / "victim.fits", root_ / "abs_link.fits");
    fs::create_symlink("sub/in.fits", root_ / "in_link.fits");
    fs::create_symlink("loop.fits", root_ / "loop.fits");
    fs::create_symlink("sub", root_ / "sub_link");
    fs::create_symlink(root_ / "sub" / "in.fits", root_ / "abs_in_link.fits");
    fs::create_symlink(root_ / "abs_in_link.fits", root_ / "abs_abs_link.fits");
    fs::create_symlink(root_ / "abs_link.fits", root_ / "abs_abs_out.fits");
  }
  void TearDown() override { fs::remove_all(base_); }

  // O_PATH by default, so only path resolution is tested, not the right to read.
  int openError(const ConfinedFolder& folder, const std::string& path, int flags = O_PATH) {
    return folder.open(path, flags).error;
  }

  fs::path base_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(Wall, ClientPathsAreTakenRelativeToTheFolder) {
  const ConfinedFolder folder(root_);
  ASSERT_TRUE(folder.valid());
  EXPECT_EQ(folder.path(), fs::canonical(root_).string());
  struct Case {
    std::string requested;
    std::string relative;
    bool outside;
  };
  // An absolute path inside the folder loses its prefix. A folder whose name merely begins with
  // the root's text is outside, so the comparison goes by path components. ".." is kept for the
  // kernel to judge later.
  const Case cases[] = {
      {"a.fits", "a.fits", false},
      {"./sub//in.fits/", "sub/in.fits", false},
      {(root_ / "sub/in.fits").string(), "sub/in.fits", false},
      {root_.string() + "/", "", false},
      {(root_ / "../root/x").string(), "../root/x", false},  // the kernel decides about ".."
      {root_.string() + "2/x.fits", "", true},                // the same text prefix, another folder
      {(outside_ / "victim.fits").string(), "", true},
      {"/", "", true},
  };
  for (const Case& c : cases) {
    const RelativePath relative = folder.relative(c.requested);
    EXPECT_EQ(relative.outside, c.outside) << c.requested;
    if (!c.outside) {
      EXPECT_EQ(relative.path, c.relative) << c.requested;
    }
  }
  EXPECT_EQ(folder.relative(std::string("a") + '\0').fault, PathTextFault::Invalid);
}

TEST_F(Wall, TheKernelRefusesEveryWayOut) {
  const ConfinedFolder folder(root_);
  struct Case {
    const char* what;
    std::string path;
    int error;
  };
  // Absolute links are accepted when they resolve inside the folder, even through another absolute
  // link. Any escape gives EXDEV, a looping link gives ELOOP (even when ".." follows it), and a
  // missing entry gives ENOENT.
  const Case cases[] = {
      {"file inside", "sub/in.fits", 0},
      {"link staying inside", "in_link.fits", 0},
      {"folder link staying inside", "sub_link/in.fits", 0},
      {"dot-dot staying inside", "sub/../sub/in.fits", 0},
      {"absolute link to a file inside", "abs_in_link.fits", 0},
      {"absolute link to an absolute link inside", "abs_abs_link.fits", 0},
      {"absolute link to an absolute link out", "abs_abs_out.fits", EXDEV},
      {"relative folder link out", "link_dir/victim.fits", EXDEV},
      {"absolute file link out", "abs_link.fits", EXDEV},
      {"dot-dot out", "../outside/victim.fits", EXDEV},
      {"dot-dot after a long detour", "sub/../../outside/victim.fits", EXDEV},
      {"through a looping link", "loop.fits/../link_dir/victim.fits", ELOOP},
      {"a looping link", "loop.fits", ELOOP},
      {"missing", "sub/none.fits", ENOENT},
  };
  for (const Case& c : cases) EXPECT_EQ(openError(folder, c.path), c.error) << c.what;
}

TEST_F(Wall, EntriesAreChangedInTheirOwnFolderOnly) {
  const ConfinedFolder folder(root_);
  // The folder of an entry is reached like any path; the entry itself is not followed.
  const EntryInFolder link = folder.entry("abs_link.fits");
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link.name, "abs_link.fits");
  EXPECT_EQ(::unlinkat(link.folder.get(), link.name.c_str(), 0), 0);
  EXPECT_FALSE(fs::is_symlink(root_ / "abs_link.fits"));
  EXPECT_TRUE(fs::exists(outside_ / "victim.fits"));
  EXPECT_EQ(folder.entry("link_dir/victim.fits").error, EXDEV);
  // Each of these texts names the folder itself or a point above it, and entry refuses all of them
  // with EXDEV.
  for (const char* itself : {"", ".", "sub/..", "sub/../.."}) EXPECT_EQ(folder.entry(itself).error, EXDEV) << itself;

  // Folders are made beneath the folder, never through a link out.
  const Opened made = folder.makeFolders("new/deeper");
  ASSERT_TRUE(made.ok()) << made.error;
  EXPECT_TRUE(fs::is_directory(root_ / "new/deeper"));
  EXPECT_EQ(ConfinedFolder::kernelPath(made.fd.get(), ""), fs::canonical(root_ / "new/deeper").string());
  EXPECT_EQ(folder.makeFolders("link_dir/made").error, EXDEV);
  EXPECT_EQ(folder.makeFolders("../made").error, EXDEV);
  EXPECT_FALSE(fs::exists(outside_ / "made"));
  EXPECT_FALSE(fs::exists(base_ / "made"));

  // What a new session could create stays inside.
  EXPECT_TRUE(folder.creationStaysInside("sub/new/file.fits"));
  EXPECT_TRUE(folder.creationStaysInside("sub_link/x.fits"));
  EXPECT_FALSE(folder.creationStaysInside("link_dir/new"));
  EXPECT_FALSE(folder.creationStaysInside("missing/../../x"));
  EXPECT_FALSE(folder.creationStaysInside("loop.fits/x"));
}

TEST_F(Wall, AMissingFolderRefusesEverything) {
  // Without a folder, every operation reports ENOENT, and makeFolders does not create the root
  // itself.
  const ConfinedFolder folder(base_ / "none");
  EXPECT_FALSE(folder.valid());
  EXPECT_EQ(folder.openError(), ENOENT);
  EXPECT_EQ(openError(folder, "x"), ENOENT);
  EXPECT_EQ(folder.makeFolders("x").error, ENOENT);
  EXPECT_FALSE(fs::exists(base_ / "none"));
}

}  // namespace
}  // namespace vistar::test
