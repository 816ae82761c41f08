/*
 * Checks how FindFile resolves a name: an absolute name is returned only when it names an existing
 * regular file, and a relative name is tried against the directory of the second argument; any
 * failure gives an empty string.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vistar/common/find_file.hpp"

namespace fs = std::filesystem;
using vistar::common::FindFile;

class FindFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the suite from sharing one directory.
    dir_ = fs::temp_directory_path() / ("vistar_findfile_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "main.yaml") << "x";
    std::ofstream(dir_ / "sub" / "inc.yaml") << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FindFileTest, AbsoluteNames) {
  EXPECT_EQ(FindFile((dir_ / "main.yaml").string(), ""), (dir_ / "main.yaml").string());
  EXPECT_EQ(FindFile((dir_ / "none.yaml").string(), ""), "");
  EXPECT_EQ(FindFile(dir_.string(), ""), "") << "a directory is not a file";
}

TEST_F(FindFileTest, RelativeToTheDirectoryOfAFileInThePath) {
  const std::string including = (dir_ / "main.yaml").string();
  EXPECT_EQ(FindFile("sub/inc.yaml", including), (dir_ / "sub" / "inc.yaml").string());
  // The second argument may also be a directory itself.
  EXPECT_EQ(FindFile("inc.yaml", (dir_ / "sub").string()), (dir_ / "sub" / "inc.yaml").string());
  EXPECT_EQ(FindFile("missing.yaml", including), "");
  EXPECT_EQ(FindFile("", including), "");
}
