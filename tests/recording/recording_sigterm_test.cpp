// SIGTERM of the server program while a session records: the program stops cleanly and
// every file of the session is complete and valid, in each layout.

#include <httplib.h>
#include <signal.h>

#include "server_config_files.hpp"
#include "session_fixture.hpp"
#include "test_paths.hpp"

namespace vistar::test {
namespace {

// The parameter is the format string; one instance runs for each layout.
class SigtermDuringRecording : public testing::TestWithParam<const char*> {};

// The server runs as its own process, started from a written YAML config, so that SIGTERM can be
// sent to it.
TEST_P(SigtermDuringRecording, LeavesCompleteFiles) {
  TempConfigDir dir;
  const fs::path recordings = dir.path("recordings");
  const int port = freePort();
  // A 256 by 192 emulator camera at 50 frames per second, with recordings under the temporary
  // config folder.
  const std::string config = dir.write(
      "server.yaml", "vistar:\n  camera_name: termcam\n  uri: emulator://0\n  timeout: 5\n"
                     "adapter:\n  library: " + std::string(emulatorPlugin()) + "\n  auto_connect: true\n"
                     "  properties:\n    sensor_width: 256\n    sensor_height: 192\n"
                     "set_values:\n  AcquisitionFrameRate: 50\n"
                     "http_server:\n  host: 127.0.0.1\n  port: " + std::to_string(port) + "\n"
                     "recording:\n  directory: " + recordings.string() + "\n"
                     "telemetry:\n  enabled: false\n");
  BackgroundProcess server({serverProgram(), "-c", config});
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  // Polls /health for up to 20 s until the child answers; its stderr is printed if it never does.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(client.Get("/health")); }, std::chrono::seconds(20)))
      << server.err();
  ASSERT_TRUE(client.Post("/acquisition/start", "", "application/json"));
  // nb_of_frames 0 leaves the session unbounded, so only the signal can end it.
  const std::string body = std::string(R"({"nb_of_frames": 0, "format": ")") + GetParam() +
                           R"(", "cube_timestamp_table": true})";
  auto started = client.Post("/recording/start", body, "application/json");
  ASSERT_TRUE(started);
  ASSERT_NE(started->body.find(R"("status":"ok")"), std::string::npos) << started->body;
  // Waiting for 5 frames makes sure the files hold data when the signal arrives.
  ASSERT_TRUE(eventually([&] {
    auto status = client.Get("/recording/status");
    return status && member(status->body, "frames_done") >= 5;
  }));

  server.signal(SIGTERM);
  // Exit code 0 within 20 s counts as a clean stop; wait gives -1 on a timeout or a death by
  // signal.
  EXPECT_EQ(server.wait(std::chrono::seconds(20)), 0) << server.err();
  const auto files = fitsFiles(recordings);
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) EXPECT_EQ(fitsverifyErrors(file), "") << file;
  // Equal counts mean no temporary file survived the shutdown.
  EXPECT_EQ(entryCount(recordings), files.size()) << "no temporary file is left behind";
  // A cube session has exactly one file, and its planes must hold at least the 5 frames seen
  // before the signal.
  if (std::string(GetParam()) == "fits:cube") {
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(planesOf(files[0]), 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SigtermDuringRecording, testing::Values("fits", "fits:mef", "fits:cube"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string name = info.param;
                           return name == "fits" ? std::string("Single") : name == "fits:mef" ? "Mef" : "Cube";
                         });

}  // namespace
}  // namespace vistar::test
