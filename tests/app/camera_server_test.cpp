/*
 * Tests the CameraServer lifecycle in-process with the emulator adapter on a free loopback port.
 * They check the start log lines, answers from /health, a refused second start, stop and restart,
 * a silent stop without start, and a failed start on a busy port.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "capture_logger.hpp"
#include "server_config_files.hpp"
#include "vistar/server/camera_server.hpp"

using vistar::server::CameraServer;
using vistar::server::ServerConfig;

namespace {

// Each call picks a new port. The busy-port test copies one config, so both servers ask for the
// same port.
ServerConfig testConfig() {
  ServerConfig config;
  config.camera_name = "testcam";
  config.uri = "emulator://0";
  config.adapter.library = "libvistar_emulator_adapter.so";
  config.recording.directory = "/tmp/vistar_test_recordings";
  config.http_server.host = "127.0.0.1";
  config.http_server.port = vistar::test::freePort();
  return config;
}

}  // namespace

TEST(CameraServer, StartsServesStopsAndStartsAgain) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  CameraServer server(testConfig());
  ASSERT_TRUE(server.start());
  EXPECT_TRUE(server.isRunning());
  EXPECT_TRUE(log.contains("Starting Vistar Server..."));
  EXPECT_TRUE(log.contains("Server ID: testcam"));
  EXPECT_TRUE(log.contains("Frame queue size: 10"));
  EXPECT_TRUE(log.contains("Vistar Server started successfully"));

  httplib::Client client("127.0.0.1", server.httpPort());
  auto res = client.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "{\"status\":\"ok\"}");

  // Clears the log so the check sees only the second start's message.
  log.clear();
  EXPECT_FALSE(server.start());
  EXPECT_TRUE(log.contains("Server is already running"));
  EXPECT_TRUE(server.isRunning());

  server.stop();
  EXPECT_FALSE(server.isRunning());
  EXPECT_TRUE(log.contains("Vistar Server stopped"));
  // After stop nothing listens, so the request returns no result.
  EXPECT_FALSE(client.Get("/health"));

  ASSERT_TRUE(server.start());
  // The port is asked for again after the restart.
  httplib::Client again("127.0.0.1", server.httpPort());
  EXPECT_TRUE(again.Get("/health"));
}

TEST(CameraServer, StopWithoutStartDoesNothing) {
  // Captures at trace level so that even debug output from construction, stop or destruction would
  // be caught.
  auto& log = vistar::test::captureLog(nubra::fnd::kTrace);
  {
    CameraServer server(testConfig());
    server.stop();
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(CameraServer, BusyPortFailsStartAndLeavesNothingRunning) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  ServerConfig config = testConfig();
  CameraServer first(config);
  ASSERT_TRUE(first.start());
  CameraServer second(config);
  // The second server must fail to bind and report itself not running.
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.isRunning());
  EXPECT_TRUE(log.contains("Failed to start HTTP server"));
}
