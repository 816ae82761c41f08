// A server killed (SIGKILL) during a session and started again: the session's file,
// left under its temporary name, is recovered at the start with the frames that were
// whole, under its final name, valid for fitsverify and astropy, listed by
// /recording/storage.

#include <httplib.h>
#include <signal.h>

#include <sstream>

#include "astropy_reading.hpp"
#include "crafted_fits.hpp"
#include "server_config_files.hpp"
#include "session_fixture.hpp"
#include "test_paths.hpp"

namespace vistar::test {
namespace {

// `body` is the start request; `cube` means the kill leaves a second hidden file beside the
// session's own; `table` means the recovered cube carries a TIMESTAMPS row for every plane.
struct KillCase {
  const char* name;
  const char* body;
  bool cube;
  bool table;
};

// Both runs use the same folder and the fixed name night.fits, so the recovered file's name is
// known beforehand; only the port changes from one run to the next.
std::string serverConfig(const fs::path& recordings, int port) {
  return "vistar:\n  camera_name: killcam\n  uri: emulator://0\n  timeout: 5\n"
         "adapter:\n  library: " + std::string(emulatorPlugin()) + "\n  auto_connect: true\n"
         "  properties:\n    sensor_width: 128\n    sensor_height: 96\n"
         "set_values:\n  AcquisitionFrameRate: 50\n"
         "http_server:\n  host: 127.0.0.1\n  port: " + std::to_string(port) + "\n"
         "recording:\n  directory: " + recordings.string() + "\n  filename_pattern: night.fits\n"
         "telemetry:\n  enabled: false\n";
}

// Entries of `dir` whose names start with a dot (temporary files of writes).
std::vector<std::string> hiddenEntries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') names.push_back(name);
  }
  return names;
}

// The FRAME_ID column of the TIMESTAMPS rows in astropy's report.
std::vector<long> rowFrameIds(const std::string& report) {
  std::vector<long> ids;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ROW\t", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    std::string hdu, id;
    std::getline(fields, hdu, '\t');
    std::getline(fields, id, '\t');
    ids.push_back(std::stol(id));
  }
  return ids;
}

void expectConsecutive(const std::vector<long>& ids) {
  // Each id must be the first plus its index; an empty or one-element list passes.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[0] + static_cast<long>(i)) << "at " << i;
}

class KillDuringRecording : public testing::TestWithParam<KillCase> {};

TEST_P(KillDuringRecording, TheNextStartRecoversTheWholeFrames) {
  const KillCase& c = GetParam();
  TempConfigDir dir;
  const fs::path recordings = dir.path("recordings");
  long frames_before_kill = 0;
  {
    const int port = freePort();
    BackgroundProcess server({serverProgram(), "-c", dir.write("first.yaml", serverConfig(recordings, port))});
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    ASSERT_TRUE(eventually([&] { return static_cast<bool>(client.Get("/health")); }, std::chrono::seconds(20)))
        << server.err();
    ASSERT_TRUE(client.Post("/acquisition/start", "", "application/json"));
    auto started = client.Post("/recording/start", c.body, "application/json");
    ASSERT_TRUE(started);
    ASSERT_NE(started->body.find(R"("status":"ok")"), std::string::npos) << started->body;
    ASSERT_TRUE(eventually([&] {
      auto status = client.Get("/recording/status");
      // A failed request counts as 0 frames, so polling goes on; the last value read is kept for
      // the check after recovery.
      frames_before_kill = status ? static_cast<long>(member(status->body, "frames_done")) : 0;
      return frames_before_kill >= 8;
    }));
    // SIGKILL gives the server no chance to finish its file, so it stays under its temporary,
    // dot-prefixed name.
    server.signal(SIGKILL);
    server.wait(std::chrono::seconds(20));
  }
  ASSERT_EQ(hiddenEntries(recordings).size(), c.cube ? 2u : 1u) << "the session's file (and a cube's rows) left";
  EXPECT_TRUE(fitsFiles(recordings).empty());

  const int port = freePort();
  // A new port in a new configuration file, with the same recordings folder.
  BackgroundProcess server({serverProgram(), "-c", dir.write("second.yaml", serverConfig(recordings, port))});
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(client.Get("/health")); }, std::chrono::seconds(20)))
      << server.err();

  const fs::path recovered = recordings / "night.fits";
  // The recovery is done by the time /health answers: the final name is already the only FITS
  // file.
  ASSERT_EQ(fitsFiles(recordings), std::vector<fs::path>{recovered}) << server.out() << server.err();
  EXPECT_TRUE(hiddenEntries(recordings).empty());
  EXPECT_EQ(fitsverifyErrors(recovered), "");
  const AstropyReading astropy = readWithAstropy(recovered, dir.path("astropy"));
  EXPECT_TRUE(astropy.ok) << astropy.report;

  long frames = 0;
  if (c.cube) {
    // A cube's frames are its planes; it has one row per plane only with the table, none without.
    frames = planesOf(recovered);
    EXPECT_EQ(astropy.rows, c.table ? static_cast<std::size_t>(frames) : 0u);
    if (c.table) expectConsecutive(rowFrameIds(astropy.report));
  } else {
    const std::vector<long> ids = frameIdsOf(recovered);
    frames = static_cast<long>(ids.size());
    expectConsecutive(ids);
  }
  // At least, not equal: frames written between the last status poll and the kill are recovered
  // too.
  EXPECT_GE(frames, frames_before_kill) << "every frame counted before the kill was whole on disk";
  // The log names the file by its canonical path, so the expected line uses the same.
  const std::string line = "Recovered " + std::to_string(frames) + " frames of an interrupted recording into " +
                           fs::canonical(recovered).string();
  EXPECT_NE((server.out() + server.err()).find(line), std::string::npos) << server.out() << server.err();
  auto storage = client.Get("/recording/storage");
  ASSERT_TRUE(storage);
  EXPECT_NE(storage->body.find(R"("name":"night.fits")"), std::string::npos) << storage->body;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KillDuringRecording,
    testing::Values(KillCase{"Mef", R"({"nb_of_frames": 0, "format": "fits:mef"})", false, false},
                    KillCase{"CubeWithTable",
                             R"({"nb_of_frames": 0, "format": "fits:cube", "cube_timestamp_table": true})", true,
                             true},
                    KillCase{"CubeWithoutTable",
                             R"({"nb_of_frames": 0, "format": "fits:cube", "cube_timestamp_table": false})", true,
                             false}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A file left in a session's folder after the server started (copied back from
// elsewhere, say) is recovered before the session writes there, and the session's own
// file is left whole.
class RecoveryBeforeASession : public RecordingTest {};

TEST_F(RecoveryBeforeASession, RecoversWhatIsInTheSessionFolder) {
  startAcquiring();
  fs::create_directories(root_ / "night2");
  // One whole frame: the header of an 8-bit 4 by 3 image and its 12 bytes, padded.
  const std::string frame = imageHeader(8, {4, 3}, {card("EXTEND", "T")}) + paddedData(std::string(12, 'a'));
  // The whole frame and the first 100 bytes of a second one; recovery keeps only the whole frame,
  // hence the size check below, and names the file without its leading dot and ".part".
  writeBytes(root_ / "night2" / ".old.fits.part", frame + frame.substr(0, 100));
  const std::string started =
      post("/recording/start", R"({"nb_of_frames": 3, "format": "fits:mef", "directory": "night2",)"
                               R"( "filename_pattern": "new.fits"})");
  ASSERT_EQ(started.rfind(R"({"status":"ok")", 0), 0u) << started;
  ASSERT_TRUE(waitForIdle());
  const fs::path folder = root_ / "night2";
  EXPECT_EQ(fitsFiles(folder), (std::vector<fs::path>{folder / "new.fits", folder / "old.fits"}));
  EXPECT_EQ(fs::file_size(folder / "old.fits"), frame.size());
  // The session's own file is left whole, with all three of its frames.
  EXPECT_EQ(frameIdsOf(folder / "new.fits").size(), 3u);
  EXPECT_TRUE(log_->contains("Recovered 1 frames of an interrupted recording into " +
                             fs::canonical(folder / "old.fits").string()));
}

}  // namespace
}  // namespace vistar::test
