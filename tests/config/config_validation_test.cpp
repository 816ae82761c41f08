/*
 * Checks validateConfig, which the tests expect to return true for a valid record and otherwise
 * throw std::runtime_error. The error message lists every problem at once, each on its own "  - "
 * line after a fixed header, in a fixed order. usableConfig fills the four required fields, so
 * each case changes one thing and expects at most one problem line. validationError turns both
 * outcomes into a string, empty on success, so every case compares a single string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "vistar/server/server_config.hpp"

namespace {

using vistar::server::ServerConfig;
using vistar::server::validateConfig;

// Fills only the four fields that have no usable default. Everything else keeps its default, and
// DefaultsOfTheRecord shows this record passes.
ServerConfig usableConfig() {
  ServerConfig config;
  config.camera_name = "cam";
  config.uri = "emu://0";
  config.adapter.library = "libemu.so";
  config.recording.directory = "/data";
  return config;
}

std::string validationError(const ServerConfig& config) {
  try {
    // A false return without an exception fails the test here but still yields an empty string.
    EXPECT_TRUE(validateConfig(config));
  } catch (const std::runtime_error& e) {
    // Only runtime_error is caught. Any other exception escapes and fails the test.
    return e.what();
  }
  return "";
}

// The required fields are reported in this order, regardless of any other problems.
TEST(ConfigValidation, DefaultRecordFailsWithTheFourRequiredFieldsInOrder) {
  EXPECT_EQ(validationError(ServerConfig()),
            "Configuration validation failed:\n"
            "  - camera_name is required\n"
            "  - uri is required\n"
            "  - adapter.library is required\n"
            "  - recording.directory is required\n");
}

// The three numeric problems follow the required-field lines, which shows that validation keeps
// collecting after the first failure.
TEST(ConfigValidation, ReportsEveryProblemAtOnce) {
  ServerConfig config;
  config.http_server.port = 0;
  config.timeout = 0;
  config.acquisition.frame_queue_size = 0;
  EXPECT_EQ(validationError(config),
            "Configuration validation failed:\n"
            "  - camera_name is required\n"
            "  - uri is required\n"
            "  - adapter.library is required\n"
            "  - recording.directory is required\n"
            "  - http_server.port must be between 1 and 65535\n"
            "  - timeout must be positive\n"
            "  - acquisition.frame_queue_size must be >= 1\n");
}

TEST(ConfigValidation, DefaultsOfTheRecord) {
  const ServerConfig config;
  EXPECT_EQ(config.adapter.factory_symbol, "CreateAdapter");
  EXPECT_EQ(config.http_server.port, 8080);
  EXPECT_EQ(config.timeout, 10);
  EXPECT_EQ(config.acquisition.frame_queue_size, 10);
  // The defaults themselves must lie within every numeric limit, or this check fails.
  EXPECT_TRUE(validateConfig(usableConfig()));
}

struct NumericCase {
  const char* name;
  std::function<void(ServerConfig&)> set;
  // The case sets one field; a null problem means the record must pass.
  const char* problem;  // nullptr: the record passes
};

TEST(ConfigValidation, NumericLimits) {
  const char* const port = "http_server.port must be between 1 and 65535";
  const char* const timeout = "timeout must be positive";
  const char* const queue = "acquisition.frame_queue_size must be >= 1";
  const char* const window = "statistics.window_size must be between 1 and 100000";
  const char* const buffer_mb = "recording.max_buffer_mb must be >= 1";
  // Only the raw_binned compression needs a positive image box. rawInto(0, 0) shows that raw does
  // not.
  const char* const binned = "web_interface.compression raw_binned needs max_image_width and max_image_height >= 1";
  const auto binnedInto = [](std::int32_t width, std::int32_t height) {
    return [width, height](ServerConfig& c) {
      c.web_interface.compression = "raw_binned";
      c.web_interface.max_image_width = width;
      c.web_interface.max_image_height = height;
    };
  };
  const auto rawInto = [](std::int32_t width, std::int32_t height) {
    return [width, height](ServerConfig& c) {
      c.web_interface.compression = "raw";
      c.web_interface.max_image_width = width;
      c.web_interface.max_image_height = height;
    };
  };
  const char* const buffered = "http_server.max_buffered_mb must be >= 1";
  // Each limit is tested on both sides of its edge. Port 1 and 65535 pass while 0 and 65536 fail,
  // and window 100000 passes while 100001 fails.
  const std::vector<NumericCase> cases = {
      {"port 0", [](ServerConfig& c) { c.http_server.port = 0; }, port},
      {"port -1", [](ServerConfig& c) { c.http_server.port = -1; }, port},
      {"port 1", [](ServerConfig& c) { c.http_server.port = 1; }, nullptr},
      {"port 65535", [](ServerConfig& c) { c.http_server.port = 65535; }, nullptr},
      {"port 65536", [](ServerConfig& c) { c.http_server.port = 65536; }, port},
      {"buffered 0", [](ServerConfig& c) { c.http_server.max_buffered_mb = 0; }, buffered},
      {"buffered 1", [](ServerConfig& c) { c.http_server.max_buffered_mb = 1; }, nullptr},
      {"timeout 0", [](ServerConfig& c) { c.timeout = 0; }, timeout},
      {"timeout -5", [](ServerConfig& c) { c.timeout = -5; }, timeout},
      {"timeout 1", [](ServerConfig& c) { c.timeout = 1; }, nullptr},
      {"queue 0", [](ServerConfig& c) { c.acquisition.frame_queue_size = 0; }, queue},
      {"queue 1", [](ServerConfig& c) { c.acquisition.frame_queue_size = 1; }, nullptr},
      {"window 0", [](ServerConfig& c) { c.statistics.window_size = 0; }, window},
      {"window 1", [](ServerConfig& c) { c.statistics.window_size = 1; }, nullptr},
      {"window 100000", [](ServerConfig& c) { c.statistics.window_size = 100000; }, nullptr},
      {"window 100001", [](ServerConfig& c) { c.statistics.window_size = 100001; }, window},
      {"window a billion", [](ServerConfig& c) { c.statistics.window_size = 1000000000; }, window},
      {"recording buffer 0 MB", [](ServerConfig& c) { c.recording.max_buffer_mb = 0; }, buffer_mb},
      {"recording buffer 1 MB", [](ServerConfig& c) { c.recording.max_buffer_mb = 1; }, nullptr},
      {"raw_binned into 640 x 480", binnedInto(640, 480), nullptr},
      {"raw_binned into 1 x 1", binnedInto(1, 1), nullptr},
      {"raw_binned without a width", binnedInto(0, 480), binned},
      {"raw_binned without a height", binnedInto(640, -1), binned},
      {"raw without a box", rawInto(0, 0), nullptr},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Each case starts from a passing record, so any problem comes from testCase.set alone.
    ServerConfig config = usableConfig();
    testCase.set(config);
    // For "timeout 0", this builds "Configuration validation failed:\n  - timeout must be
    // positive\n".
    const std::string expected =
        testCase.problem ? std::string("Configuration validation failed:\n  - ") + testCase.problem + "\n"
                         : "";
    EXPECT_EQ(validationError(config), expected);
  }
}

TEST(ConfigValidation, PreviewStretch) {
  // The message stops at an opening quote. Each case appends the rejected value and a closing
  // quote, so "log" gives ...not "log".
  const char* const mode = "web_interface.stretch must be \"minmax\" or \"percentile\", not \"";
  const char* const points =
      "web_interface.stretch_percentiles must be two numbers [low, high] with 0 <= low < high <= 100";
  // NaN compares false with every number, so it must still be reported rather than slip past the
  // range checks.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct StretchCase {
    const char* name;
    std::string stretch;
    std::vector<double> percentiles;
    std::string problem;  // empty: the record passes
  };
  // The percentile pair is checked whatever the mode is, as the final "minmax" case with {60, 40}
  // shows.
  const std::vector<StretchCase> cases = {
      {"defaults", "minmax", {0.5, 99.5}, ""},
      {"percentile", "percentile", {0.5, 99.5}, ""},
      {"whole range", "percentile", {0, 100}, ""},
      {"unknown mode", "log", {0.5, 99.5}, std::string(mode) + "log\""},
      {"empty mode", "", {0.5, 99.5}, std::string(mode) + "\""},
      {"mode is case sensitive", "Percentile", {0.5, 99.5}, std::string(mode) + "Percentile\""},
      {"one percentile", "percentile", {5}, points},
      {"three percentiles", "percentile", {1, 2, 3}, points},
      {"none", "percentile", {}, points},
      {"reversed", "percentile", {99.5, 0.5}, points},
      {"equal", "percentile", {50, 50}, points},
      {"below 0", "percentile", {-1, 99}, points},
      {"above 100", "percentile", {1, 100.5}, points},
      {"NaN", "percentile", {nan, 99}, points},
      {"checked under minmax too", "minmax", {60, 40}, points},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig config = usableConfig();
    config.web_interface.stretch = c.stretch;
    config.web_interface.stretch_percentiles = c.percentiles;
    // An empty problem means no exception is expected.
    EXPECT_EQ(validationError(config), c.problem.empty() ? "" : "Configuration validation failed:\n  - " + c.problem + "\n");
  }
}

}  // namespace
