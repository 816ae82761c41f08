/*
 * Loads the example site file with HOME pinned to a fixed directory, then checks that settings
 * come from both the site file and the shared base it builds on. HOME is put back, or unset if it
 * was absent, before any expectation runs, so a failing check cannot leave the environment changed
 * for later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "test_paths.hpp"
#include "vistar/server/config_loader.hpp"

namespace {

using vistar::server::loadConfig;
using vistar::server::ServerConfig;

const std::string kExamples = vistar::test::sourcePath("config/examples/");

TEST(ExampleConfig, SiteFileLoadsWithItsSharedBase) {
  const char* oldHome = std::getenv("HOME");
  const std::optional<std::string> savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
  ::setenv("HOME", "/home/u", 1);
  const ServerConfig c = loadConfig(kExamples + "site.yaml", true, "");
  if (savedHome)
    ::setenv("HOME", savedHome->c_str(), 1);
  else
    ::unsetenv("HOME");

  EXPECT_TRUE(vistar::server::validateConfig(c));
  // From the site file.
  EXPECT_EQ(c.camera_name, "Lab Emulator");
  EXPECT_EQ(c.adapter.library, "libvistar_emulator_adapter.so");
  EXPECT_EQ(c.http_server.port, 8090);
  EXPECT_EQ(c.set_values.at("ExposureTime"), "20000");
  // From the base file.
  EXPECT_EQ(c.http_server.host, "127.0.0.1");
  // The expected path starts with the HOME value set before loading.
  EXPECT_EQ(c.recording.directory, "/home/u/vistar/recordings");
  EXPECT_EQ(c.telemetry.parameters, (std::vector<std::string>{"DeviceTemperature", "Gain"}));
  EXPECT_EQ(c.set_values.at("PixelFormat"), "Mono16");
  // Right after loading, the initial set values equal the current ones.
  EXPECT_EQ(c.initial_set_values, c.set_values);
}

}  // namespace
