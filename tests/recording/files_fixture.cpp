/*
 * Builds the shared folder of recorded files once for the whole test program. SetUpTestSuite
 * starts a CameraServer of its own on a temporary folder named after the process id. It connects,
 * starts acquisition and then records four sessions one after another, waiting on each until the
 * status answer reports that recording has stopped. It then stops acquisition and the server, and
 * adds an upper-case-extension copy of a one-frame file. fixture_ is set only as the last step, so
 * any failure leaves it empty and every test's SetUp then fails its assertion. The static
 * FixtureFolder removes the folder when the program ends.
 */
#include "files_fixture.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace vistar::test {
namespace {

// The recorded folder, removed when the test program ends.
struct FixtureFolder {
  fs::path path;
  // An empty path means SetUpTestSuite never got that far, so there is nothing to remove; the
  // error_code overload keeps remove_all from throwing inside a destructor.
  ~FixtureFolder() {
    std::error_code error;
    if (!path.empty()) fs::remove_all(path, error);
  }
};
FixtureFolder folder;

// Posts to the fixture server, failing the suite on a transport error.
std::string postTo(httplib::Client& client, const std::string& path, const std::string& body) {
  const auto response = client.Post(path.c_str(), body, "application/json");
  // On a transport failure the empty string is returned, so a caller's find for a status text
  // fails as a mismatch.
  if (!response) {
    ADD_FAILURE() << "no answer to " << path;
    return {};
  }
  return response->body;
}

bool recordSession(httplib::Client& client, const std::string& body) {
  const std::string started = postTo(client, "/recording/start", body);
  if (started.find(R"("status":"ok")") == std::string::npos) {
    ADD_FAILURE() << "session " << body << " did not start: " << started;
    return false;
  }
  // Polls the status endpoint until it reports recording false, giving each session up to 60
  // seconds to write its frames and close.
  const bool ended = eventually(
      [&] { return postTo(client, "/recording/status", "").find(R"("recording":false)") != std::string::npos; },
      std::chrono::seconds(60));
  if (!ended) ADD_FAILURE() << "session " << body << " did not end";
  return ended;
}

}  // namespace

void RecordedFiles::SetUpTestSuite() {
  // A second call finds the folder already recorded and returns, so recording happens at most once
  // per program.
  if (!fixture_.empty()) return;
  const fs::path dir = fs::temp_directory_path() / ("vistar_files_fixture_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  folder.path = dir;

  server::ServerConfig config = emulatorConfig();
  config.recording.directory = dir.string();
  config.set_values["AcquisitionFrameRate"] = "50";
  config.set_values["TestPattern"] = "Noise";  // every plane differs from the others everywhere
  // Copied after both settings, so it holds the frame rate and the noise pattern as well.
  config.initial_set_values = config.set_values;
  server::CameraServer server(config);
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.httpPort());
  client.set_read_timeout(60, 0);
  ASSERT_NE(postTo(client, "/connect", "").find(R"("status":"ok")"), std::string::npos);
  ASSERT_NE(postTo(client, "/acquisition/start", "").find(R"("status":"ok")"), std::string::npos);
  // The && chain stops at the first session that fails, and recordSession has already reported
  // which one; the last session writes into night1 with the same file_id as the five-plane cube.
  const bool recorded =
      recordSession(client, R"({"nb_of_frames": 2, "format": "fits", "file_id": "single"})") &&
      recordSession(client, R"({"nb_of_frames": 3, "format": "fits:mef", "file_id": "mef"})") &&
      recordSession(client, R"({"nb_of_frames": 5, "format": "fits:cube", "cube_timestamp_table": true, "file_id": "cube"})") &&
      recordSession(client, R"({"nb_of_frames": 3, "format": "fits:cube", "cube_timestamp_table": false, "file_id": "cube", "directory": "night1"})");
  // Acquisition and the server are stopped before the assertion, so they stop whether or not every
  // session succeeded.
  postTo(client, "/acquisition/stop", "");
  server.stop();
  ASSERT_TRUE(recorded);
  // Made after the server has stopped, from whichever single_ file sorts first.
  fs::copy_file(firstWithPrefix(dir, "single_"), dir / "x.FITS");
  fixture_ = dir;
}

}  // namespace vistar::test
