// /status, /connect, /disconnect, /acquisition/start, /acquisition/stop, /config and
// /statistics/current against the emulator camera.

#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "test_paths.hpp"

namespace vistar::test {
namespace {

using ConnectionEndpoints = ServerTest;

// The /status answer of a server that has never connected. camera joins the name, the protocol and
// the connection state with slashes. Later tests expect the same text after a disconnect.
const std::string kStatusIdle =
    R"({"camera_name":"acqcam","protocol":"unknown","camera":"acqcam/unknown/NotConnected","state":"Idle",)"
    R"("connected":false,"streaming":{"enabled":false,"protocol":"websocket"},"max_fps":5,"frames_received":0})";

// /status answers GET and POST alike and ignores a POST body.
TEST_F(ConnectionEndpoints, StatusBeforeConnectIsIdleAndUnknown) {
  startServer();
  EXPECT_EQ(get("/status"), kStatusIdle);
  EXPECT_EQ(post("/status", "ignored"), kStatusIdle);
}

// connectCamera makes the first connect, so the explicit /connect answers "Already connected". The
// log count of 1 shows the set values are not applied a second time.
TEST_F(ConnectionEndpoints, ConnectTwiceAppliesSetValuesOnce) {
  startServer();
  connectCamera();
  EXPECT_TRUE(logged("INFO", "Received /connect request"));
  EXPECT_TRUE(logged("INFO", "Connecting to camera..."));
  EXPECT_TRUE(logged("INFO", "Connected successfully"));
  EXPECT_EQ(post("/connect"), R"({"status":"ok","message":"Already connected","connected":true,"state":"idle"})");
  EXPECT_EQ(log_->count("Applying 1 set values"), 1u);
  EXPECT_EQ(get("/status"),
            R"({"camera_name":"acqcam","protocol":"Emulator","camera":"acqcam/Emulator/Connected","state":"Idle",)"
            R"("connected":true,"streaming":{"enabled":false,"protocol":"websocket"},"max_fps":5,"frames_received":0})");
}

// Runs a full connect, start, stop and disconnect cycle, checking the statistics both during and
// after capture.
TEST_F(ConnectionEndpoints, AcquisitionRunReportsStatisticsAndStopsCleanly) {
  startServer();
  connectCamera();
  startAcquisition();
  EXPECT_TRUE(logged("DEBUG", "[ACQ] /acquisition/start handler called"));
  EXPECT_TRUE(logged("INFO", "Acquisition started successfully"));
  EXPECT_NE(get("/status").find(R"("state":"Acquiring")"), std::string::npos);
  ASSERT_TRUE(waitForFrames(12));

  const std::string stats = get("/statistics/current");
  // rfind(prefix, 0) == 0 tests that the answer starts with the prefix; streaming stats prints the
  // whole answer on failure.
  EXPECT_EQ(stats.rfind(R"({"enabled":true,"acquiring":true,"window_size":100,"inter_frame_ms":{"mean":)", 0), 0u)
      << stats;
  // Read from the same answer as the totals below it, so bytes_total and window_samples are
  // compared with a consistent frame count.
  const double frames = member(stats, "frames_total");
  // 256 x 192 pixels of Mono16 per frame.
  EXPECT_EQ(member(stats, "bytes_total"), frames * 256 * 192 * 2);
  // The emulator paces 20 frames per second; wide bounds, this is no speed test.
  EXPECT_GT(member(stats, "actual_fps"), 5.0) << stats;
  EXPECT_LT(member(stats, "actual_fps"), 40.0) << stats;
  // latency_ms and inter_frame_ms are nested objects, so their members are read from the extracted
  // object rather than from the whole answer.
  const std::string latency = objectAfter(stats, "latency_ms");
  EXPECT_GE(member(latency, "min"), 0.0) << latency;
  EXPECT_LE(member(latency, "min"), member(latency, "mean")) << latency;
  EXPECT_LE(member(latency, "mean"), member(latency, "max")) << latency;
  const std::string inter_frame = objectAfter(stats, "inter_frame_ms");
  EXPECT_GT(member(inter_frame, "min"), 0.0) << inter_frame;
  EXPECT_GT(member(stats, "throughput_mbps"), 0.0);
  EXPECT_GT(member(stats, "elapsed_s"), 0.0);
  // The inter-frame window gets one sample for each pair of consecutive frames, so N frames give N
  // - 1 samples. For example, 12 frames give 11, well below the window_size of 100.
  EXPECT_EQ(member(stats, "window_samples"), frames - 1);
  // Matches the frame_queue_size of 10 that /config reports.
  EXPECT_EQ(member(stats, "queue_capacity"), 10);
  EXPECT_NE(stats.find(R"(,"publish":{"fps":)"), std::string::npos);

  EXPECT_EQ(post("/acquisition/stop"), R"({"status":"ok","state":"idle","message":"Acquisition stopped"})");
  EXPECT_TRUE(logged("DEBUG", "[ACQ] /acquisition/stop handler called"));
  EXPECT_TRUE(logged("INFO", "Acquisition stopped successfully"));
  const std::string stopped = get("/statistics/current");
  // After the stop, statistics stay enabled and report acquiring false.
  EXPECT_EQ(stopped.rfind(R"({"enabled":true,"acquiring":false,)", 0), 0u) << stopped;
  const double after_stop = member(stopped, "frames_total");
  // 200 ms is four frame periods at 20 fps. An unchanged count shows that capture really ended,
  // not only the acquiring flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(framesTotal(), after_stop) << "frames kept arriving after the stop";
  EXPECT_NE(get("/status").find(R"("state":"Idle")"), std::string::npos);

  // Disconnecting from the idle state succeeds. A second disconnect still answers ok, with
  // "Already disconnected", and /status then matches the never-connected answer exactly.
  EXPECT_EQ(post("/disconnect"), R"({"status":"ok","message":"Disconnected successfully","connected":false,"state":"idle"})");
  EXPECT_TRUE(logged("DEBUG", "[ACQ] /disconnect handler stopping acquisition"));
  EXPECT_EQ(post("/disconnect"), R"({"status":"ok","message":"Already disconnected","connected":false,"state":"idle"})");
  EXPECT_EQ(get("/status"), kStatusIdle);
}

// Disconnecting during capture stops it: the statistics show acquiring false and the log shows the
// capture thread joined. The adapter can still reconnect and stream again.
TEST_F(ConnectionEndpoints, DisconnectWhileAcquiringStopsTheCapture) {
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(2));
  EXPECT_EQ(post("/disconnect"), R"({"status":"ok","message":"Disconnected successfully","connected":false,"state":"idle"})");
  EXPECT_NE(get("/statistics/current").find(R"("acquiring":false)"), std::string::npos);
  EXPECT_TRUE(logged("DEBUG", "[ACQ] stopCapture: capture thread joined"));
  // Connecting again and restarting gives a fresh run.
  connectCamera();
  startAcquisition();
  EXPECT_TRUE(waitForFrames(2));
}

// With statistics disabled, the answer holds only enabled, acquiring and window_size, both before
// connecting and while capturing.
TEST_F(ConnectionEndpoints, StatisticsBeforeTheFirstFrameOrWhenDisabledAreBrief) {
  config_.statistics.enabled = false;
  startServer();
  EXPECT_EQ(get("/statistics/current"), R"({"enabled":false,"acquiring":false,"window_size":100})");
  connectCamera();
  startAcquisition();
  // The brief answer has no frames_total to wait on, so the log line is what shows that a frame
  // arrived.
  EXPECT_TRUE(eventually([&] { return log_->contains("Captured frame_id="); }));
  EXPECT_EQ(get("/statistics/current"), R"({"enabled":false,"acquiring":true,"window_size":100})");
}

// Each case starts a server with the given adapter library and sends one POST. A library that
// cannot be found makes /connect fail. With no connection, start is refused while stop and
// disconnect still answer ok.
TEST_F(ConnectionEndpoints, FailureAnswers) {
  struct Case {
    std::string library;
    std::string path;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/libvistar_missing_camera.so", "/connect",
       R"({"status":"error","message":"Failed to connect to camera","connected":false,"state":"idle"})"},
      {"/nonexistent/libvistar_missing_camera.so", "/acquisition/start",
       R"({"status":"error","message":"Adapter not connected","state":"idle"})"},
      {emulatorPlugin(), "/acquisition/start",
       R"({"status":"error","message":"Adapter not connected","state":"idle"})"},
      {emulatorPlugin(), "/acquisition/stop", R"({"status":"ok","state":"idle","message":"Acquisition stopped"})"},
      {emulatorPlugin(), "/disconnect",
       R"({"status":"ok","message":"Already disconnected","connected":false,"state":"idle"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library + " " + c.path);
    config_.adapter.library = c.library;
    startServer();
    EXPECT_EQ(post(c.path), c.answer);
    // Stops this case's server so the next iteration can start its own.
    TearDown();
  }
  // Of all the cases, only the refused starts produce this message; stop and disconnect answer ok.
  EXPECT_TRUE(logged("ERROR", "Failed to start acquisition: Adapter not connected"));
}

// The fail_connect adapter property makes the connect fail. The answer is the same as for a
// library that cannot be found.
TEST_F(ConnectionEndpoints, ConnectFailureOfTheCameraIsReported) {
  config_.adapter.properties["fail_connect"] = "true";
  startServer();
  EXPECT_EQ(post("/connect"), R"({"status":"error","message":"Failed to connect to camera","connected":false,"state":"idle"})");
  EXPECT_TRUE(logged("ERROR", "Failed to connect to camera"));
}

// The whole /config record is compared byte for byte. preconfig, primary_parameters and
// recording.period appear as set. basic_auth appears nowhere, and ignore_write_protected_pars is
// not among the setup members listed.
TEST_F(ConnectionEndpoints, ConfigShowsTheEffectiveRecordWithoutSecrets) {
  config_.http_server.basic_auth = "operator:s3cret";
  config_.recording.period = 1.5;
  config_.gui.primary_parameters = {"ExposureTime", "Gain"};
  config_.adapter.preconfig = {{"Gain", "0"}};
  config_.setup.ignore_write_protected_pars = true;
  startServer();
  // With basic_auth configured, every request through the fixture client carries these
  // credentials.
  client_->set_basic_auth("operator", "s3cret");

  // Floating-point members such as period and the sampling periods print with six decimals.
  // Integer and text members print as they are.
  const std::string expected =
      R"({"camera_name":"acqcam","uri":"emulator://0","timeout":10,)"
      R"("adapter":{"library":")" + std::string(emulatorPlugin()) +
      R"(","class_name":"","factory_symbol":"CreateAdapter","auto_connect":false,"preconfig":{"Gain":"0"}},)"
      R"("set_values":{"AcquisitionFrameRate":"20"},)"
      R"("setup":{"auto_adjust_expo_time_rate":true,"auto_stop_acq_on_par_write":false},)"
      R"("http_server":{"host":"127.0.0.1","port":0,"allowed_origins":[],"allowed_hosts":[]},)"
      R"("web_interface":{"enabled":true,"max_image_width":640,"max_image_height":480,"max_fps":5,)"
      R"("compression":"raw","quality":85},)"
      R"("streaming":{"enabled":false,"protocol":"websocket","max_viewers":100},)"
      R"("acquisition":{"frame_queue_size":10,"skip_silently":true},)"
      R"("recording":{"directory":"/tmp/vistar_acquisition_tests","format":"fits","compression":"none",)"
      R"("file_id":"Vistar","filename_pattern":"${file_id}_${camera_name}_${timestamp}_${frame_id}.fits",)"
      R"("overwrite_policy":"increment","cube_timestamp_table":false,"nb_of_frames":10,"period":1.500000,)"
      R"("max_size":0,"max_frames_buffer":100,"trigger":"immediate","delay":0,"start_time":""},)"
      R"("telemetry":{"enabled":false,"sampling_period":2.000000,"disable_during_acquisition":false,)"
      R"("disable_during_recording":false,"sample_read_only_pars":true,"history_depth":100},)"
      R"("statistics":{"enabled":true,"window_size":100},)"
      R"("logging":{"level":"INFO","rotation":"daily","max_files":7},)"
      R"("gui":{"start_srv":true,"auto_restart":true,"restart_timeout":5,"log_level":"INFO",)"
      R"("statistics_poll_period":2.000000,"primary_parameters":["ExposureTime","Gain"]}})";
  EXPECT_EQ(get("/config"), expected);

  connectCamera();
  const std::string basic =
      R"(,"basic_params":{"sensor_width":256,"sensor_height":192,"names":{"expo_time":"ExposureTime",)"
      R"("frame_rate":"AcquisitionFrameRate","width":"Width","height":"Height","offset_x":"OffsetX",)"
      R"("offset_y":"OffsetY","bin_x":"BinningHorizontal","bin_y":"BinningVertical"}}})";
  // After connecting, the record gains basic_params inside the root object. substr drops the final
  // brace of expected, and basic starts with a comma and ends with three braces: names,
  // basic_params and the root object.
  EXPECT_EQ(get("/config"), expected.substr(0, expected.size() - 1) + basic);
  // The password stays out of the record even after connecting.
  EXPECT_EQ(get("/config").find("s3cret"), std::string::npos);
}

// Quotes, backslashes and a newline in configured strings come out as JSON escapes. This holds in
// /status, including the combined camera member, and in /config.
TEST_F(ConnectionEndpoints, ConfiguredTextsAreEscaped) {
  config_.camera_name = "cam \"A\"\\1";
  config_.streaming.protocol = "line\nfeed";
  startServer();
  EXPECT_EQ(get("/status"),
            R"({"camera_name":"cam \"A\"\\1","protocol":"unknown","camera":"cam \"A\"\\1/unknown/NotConnected",)"
            R"("state":"Idle","connected":false,"streaming":{"enabled":false,"protocol":"line\nfeed"},)"
            R"("max_fps":5,"frames_received":0})");
  EXPECT_NE(get("/config").find(R"("camera_name":"cam \"A\"\\1")"), std::string::npos);
}

}  // namespace
}  // namespace vistar::test
