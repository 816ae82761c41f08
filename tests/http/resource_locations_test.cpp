// Where the server finds its page and logo: next to its program once installed (the
// prefix may have been moved), in the source tree otherwise.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/resource_locations.hpp"
#include "test_paths.hpp"

namespace fs = std::filesystem;
using vistar::server::http::ResourceLocations;
using vistar::server::http::resourceLocations;
using vistar::server::http::resourceLocationsFor;

namespace {

// Three prefixes under a folder named with the process id, so concurrent test programs do not
// collide: installed has share/vistar/web, bare has only bin, filed has a file named web.
class ResourceLocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("vistar_resources_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "installed" / "bin");
    fs::create_directories(base_ / "installed" / "share" / "vistar" / "web");
    fs::create_directories(base_ / "bare" / "bin");
    fs::create_directories(base_ / "filed" / "bin");
    fs::create_directories(base_ / "filed" / "share" / "vistar");
    // A regular file where the web folder belongs, so the installed layout is accepted only when
    // web is a directory.
    std::ofstream(base_ / "filed" / "share" / "vistar" / "web") << "not a folder";
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  // The fallback paths handed to resourceLocationsFor, expected back whenever no installed layout
  // is found.
  const ResourceLocations source_tree_{"/src/server/web", "/src/resource/image/logo.jpg"};
};

TEST_F(ResourceLocationsTest, InstalledLayoutNextToTheProgramElseTheSourceTree) {
  struct Case {
    const char* what;
    fs::path executable;
    fs::path web_dir;
    fs::path logo_path;
  };
  const fs::path installed = base_ / "installed";
  const Case cases[] = {
      {"installed prefix", installed / "bin" / "vistarServer", installed / "share/vistar/web",
       installed / "share/vistar/image/logo.jpg"},
      {"installed prefix reached through ..", base_ / "bare" / ".." / "installed" / "bin" / "vistarServer",
       installed / "share/vistar/web", installed / "share/vistar/image/logo.jpg"},
      {"build tree", base_ / "bare" / "bin" / "vistarServer", source_tree_.web_dir, source_tree_.logo_path},
      {"a file where the folder would be", base_ / "filed" / "bin" / "vistarServer", source_tree_.web_dir,
       source_tree_.logo_path},
      {"program path unknown", fs::path(), source_tree_.web_dir, source_tree_.logo_path},
  };
  for (const auto& k : cases) {
    // The relative part resolves against the program's folder: installed/bin/vistarServer gives
    // installed/share/vistar/web and installed/share/vistar/image/logo.jpg, and the ".." case must
    // come back normalized to the same paths.
    const ResourceLocations found = resourceLocationsFor(k.executable, "../share/vistar", source_tree_);
    EXPECT_EQ(found.web_dir, k.web_dir) << k.what;
    EXPECT_EQ(found.logo_path, k.logo_path) << k.what;
  }
}

// This test program runs from the build tree, so the lookup falls back to the source tree, whose
// page and logo must exist.
TEST(ResourceLocations, ATestProgramOfTheBuildTreeUsesThePageOfTheSourceTree) {
  const ResourceLocations& found = resourceLocations();
  EXPECT_EQ(found.web_dir, fs::path(vistar::test::sourcePath("server/web")));
  EXPECT_TRUE(fs::is_regular_file(found.web_dir / "index.html"));
  EXPECT_TRUE(fs::is_regular_file(found.logo_path));
}

}  // namespace
