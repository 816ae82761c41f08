#pragma once
// A scratch directory for configuration files written by a test, removed afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vistar/server/config_loader.hpp"

namespace vistar::test {

class ConfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("vistar_config_" + std::to_string(::getpid()) + "_" +
                                                     info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes `content` to `name` (relative to the scratch directory) and returns its path.
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << content;
    return path.string();
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Loads `name` as the top-level file.
  server::ServerConfig load(const std::string& name) { return server::loadConfig(path(name), true, ""); }

  // The message of the std::runtime_error thrown by loading `name` (or "" when none).
  std::string loadError(const std::string& name, bool requireSections = true) {
    try {
      server::loadConfig(path(name), requireSections, "");
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  std::filesystem::path dir_;
};

// The sections the top-level file must hold.
inline const char* const kRequiredSections =
    "vistar:\n"
    "  camera_name: cam\n"
    "  uri: emu://0\n"
    "  timeout: 10\n"
    "adapter:\n"
    "  library: libemu.so\n";

}  // namespace vistar::test
