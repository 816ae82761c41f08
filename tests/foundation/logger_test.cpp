/*
 * Checks the log line prefix and level filtering through a capturing logger.
 */
#include <gtest/gtest.h>

#include <thread>

#include "capture_logger.hpp"
#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "test_paths.hpp"

using vistar::test::captureLog;

TEST(Logger, PrefixCarriesFileLineFunctionAndThread) {
  auto& log = captureLog(nubra::fnd::kInfo);
  // Logging from a named thread inside a lambda makes the prefix show the thread name and the
  // lambda's function name, operator().
  std::thread([] {
    nubra::fnd::SetThreadName("worker-7");
    LOG_INFO("hello {}", 42);
  }).join();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The source file is named relative to the source tree, not by its absolute path.
  EXPECT_NE(lines[0].find(":tests/foundation/logger_test.cpp:"), std::string::npos) << lines[0];
  // No part of the absolute source directory may appear in the line.
  EXPECT_EQ(lines[0].find(vistar::test::sourcePath("")), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(":operator():worker-7: hello 42"), std::string::npos) << lines[0];
}

TEST(Logger, MessagesBelowTheLevelAreNotFormatted) {
  auto& log = captureLog(nubra::fnd::kWarning);
  // At the warning level only the warning and error lines are kept, so exactly two lines arrive.
  LOG_INFO("hidden");
  LOG_DEBUG("quiet");
  LOG_WARNING("loud");
  LOG_ERROR("louder");
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.contains("loud"));
  EXPECT_FALSE(log.contains("quiet"));
}

TEST(Logger, OffSilencesEverything) {
  auto& log = captureLog(nubra::fnd::kOff);
  LOG_ERROR("nothing");
  EXPECT_TRUE(log.lines().empty());
}
