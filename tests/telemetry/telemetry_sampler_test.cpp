// The telemetry sampler: its wait arithmetic, the monitored list, sample formatting,
// and the thread against the scripted camera (unreadable names, pauses, stops).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "scripted_camera_fixture.hpp"
#include "server_fixture.hpp"
#include "telemetry/telemetry_sampler.hpp"

namespace vistar::test {
namespace {

using server::TelemetrySampler;
namespace dt = nubra::fnd::datatype;

// The period is split into 100 ms slices, rounded down: 0.25 s gives 2, 1.05 s gives 10, 0.099 s
// and 0.05 s give 0, and 0.1 s gives exactly 1.
TEST(TelemetryWait, SlicesOfOneHundredMilliseconds) {
  const std::pair<double, int> cases[] = {{0.25, 2}, {1.05, 10}, {0.05, 0}, {0.1, 1}, {0.099, 0}, {2.0, 20}, {0.0, 0}};
  for (const auto& [period, slices] : cases) EXPECT_EQ(TelemetrySampler::waitSlices(period), slices) << period;
}

// Builds an Int32 parameter with the value 1 and the given access flags, standing for one scan
// entry.
common::Parameter scanned(const std::string& name, bool writable, bool readable = true) {
  common::Parameter p(name, 1, dt::Int32);
  p.GetMetadata().writable = writable;
  p.GetMetadata().readable = readable;
  return p;
}

TEST(TelemetryMonitoredList, ConfiguredNamesThenReadOnlyScanEachOnce) {
  const std::vector<common::Parameter> scan = {
      scanned("Temp", false),       scanned("Gain", true),         scanned("Chunk", false),
      scanned("ChunkWidth", false), scanned("Event", false),       scanned("EventCount", false),
      scanned("Evnt", false),       scanned("Chun", false),        scanned("Hidden", false, false),
      scanned("Temp", false),       scanned("chunkLower", false),
  };
  // The configured names come first, with duplicates removed (Gain, Temp). Then come scan entries
  // that are read-only, readable and not yet listed. Writable Gain, unreadable Hidden and the
  // second Temp drop out. Names starting with exactly "Chunk" or "Event" are excluded, while
  // "Evnt", "Chun" and "chunkLower" stay, so the prefix match is case sensitive.
  EXPECT_EQ(TelemetrySampler::monitoredNames({"Gain", "Temp", "Gain"}, scan, true),
            (std::vector<std::string>{"Gain", "Temp", "Evnt", "Chun", "chunkLower"}));
  // With the read-only flag off, the scan is ignored and only the deduplicated configured names
  // remain.
  EXPECT_EQ(TelemetrySampler::monitoredNames({"Gain", "Gain"}, scan, false), (std::vector<std::string>{"Gain"}));
}

struct SampleCase {
  const char* what;
  common::Parameter parameter;
  const char* value;
  const char* type;
};

TEST(TelemetrySample, ValuesAreJsonOfTheirType) {
  // UInt16 is reported as Int32, and floats are printed with six decimals. NaN and infinity become
  // null, strings are escaped with their quotes and backslashes, and Int64 is sent as quoted text
  // of type String.
  const SampleCase cases[] = {
      {"int", common::Parameter("A", 42, dt::Int32), "42", "Int32"},
      {"uint16", common::Parameter("A", 7, dt::UInt16), "7", "Int32"},
      {"bool", common::Parameter("A", true, dt::Bool), "true", "Bool"},
      {"float", common::Parameter("A", 1.5f, dt::Float), "1.500000", "Float"},
      {"double", common::Parameter("A", -0.25, dt::Double), "-0.250000", "Double"},
      {"not a number", common::Parameter("A", std::nan(""), dt::Double), "null", "Double"},
      {"infinity", common::Parameter("A", std::numeric_limits<float>::infinity(), dt::Float), "null", "Float"},
      {"string with quote", common::Parameter("A", std::string("say \"hi\"\\"), dt::String),
       R"("say \"hi\"\\")", "String"},
      {"int64 as text", common::Parameter("A", 5, dt::Int64), R"("5")", "String"},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sample = TelemetrySampler::sampleOf(c.parameter, 12.5);
    EXPECT_EQ(sample.value, c.value);
    EXPECT_EQ(sample.type, c.type);
    // The time passed to sampleOf is copied into the sample unchanged.
    EXPECT_EQ(sample.timestamp, 12.5);
  }
}

// A sampler over a controller of the scripted camera, with switchable pauses.
class TelemetryThread : public ScriptedCameraTest {
 protected:
  void SetUp() override {
    ScriptedCameraTest::SetUp();
    // Lets reads() count "read <name>" entries in the journal.
    journal_->record_reads = true;
    TelemetrySampler::forgetFirstPassReport();
    telemetry_.enabled = true;
    telemetry_.sampling_period = 0.1;
  }
  void TearDown() override {
    if (sampler_) sampler_->stop();
    sampler_.reset();
    camera_.reset();
    ScriptedCameraTest::TearDown();
  }

  // Starts the sampler; `connect` connects the camera first.
  void start(bool connect = true) {
    camera_ = std::make_shared<server::CameraController>(config_);
    if (connect) {
      // Swallows what connect writes to stdout.
      testing::internal::CaptureStdout();
      ASSERT_TRUE(camera_->connect());
      testing::internal::GetCapturedStdout();
    }
    // The sources read camera_ and the atomic flags on each call, so a test can flip capturing_ or
    // recording_ while the thread runs.
    sampler_ = std::make_unique<TelemetrySampler>(
        telemetry_, TelemetrySampler::Sources{[this] { return camera_; }, [this] { return capturing_.load(); },
                                              [this] { return recording_.load(); }});
    sampler_->start();
  }

  std::size_t reads(const std::string& name) {
    const auto calls = journal_->callsSnapshot();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "read " + name));
  }

  server::TelemetryConfig telemetry_;
  std::shared_ptr<server::CameraController> camera_;
  std::unique_ptr<TelemetrySampler> sampler_;
  std::atomic<bool> capturing_{false};
  std::atomic<bool> recording_{false};
};

TEST_F(TelemetryThread, ANameListedTwiceAndFoundByTheScanIsReadOncePerPass) {
  // A 30 s period leaves room for exactly one pass during the test.
  telemetry_.sampling_period = 30;  // one pass, then a long wait
  telemetry_.parameters = {"Temp", "Temp", "Gain"};
  // Temp is both configured twice and found by the scan, yet it is read once per pass and counted
  // once among the 2.
  journal_->scan_result = std::vector<common::Parameter>{scanned("Temp", false), scanned("Gain", true)};
  start();
  ASSERT_TRUE(eventually([&] { return reads("Gain") == 1; }));
  sampler_->stop();
  EXPECT_EQ(reads("Temp"), 1u);
  EXPECT_EQ(reads("Gain"), 1u);
  EXPECT_TRUE(logged("INFO", "Telemetry monitoring 2 parameters"));
  EXPECT_TRUE(logged("INFO", "Telemetry: sampling 2 parameters (skipped 0)"));
  EXPECT_TRUE(logged("INFO", "Telemetry thread stopped"));
}

TEST_F(TelemetryThread, UnreadableParameterIsSkippedAfterItsFirstFailureWhileOthersGoOn) {
  telemetry_.parameters = {"Broken", "Good", "Faulty"};
  telemetry_.sample_read_only_pars = false;
  journal_->read_errors = {{"Broken", "no such register"}, {"Faulty", "timeout"}};
  start();
  // Good being read four times shows that passes go on. Broken and Faulty are each read once and
  // then left out.
  ASSERT_TRUE(eventually([&] { return reads("Good") >= 4; }));
  EXPECT_EQ(reads("Broken"), 1u);
  EXPECT_EQ(reads("Faulty"), 1u);
  EXPECT_TRUE(logged("INFO", "Telemetry: 2 parameters not readable, skipping: Broken, ..."));
  EXPECT_TRUE(logged("INFO", "Telemetry: sampling 1 parameters (skipped 2)"));
  const std::string json = sampler_->json();
  // Good's sample carries the value 7 from the scripted camera, while Broken never enters the
  // table.
  EXPECT_NE(json.find(R"("parameters":{"Good":{"value":7,"camera":"","type":"Int32","unit":"","timestamp":)"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("Broken"), std::string::npos);
}

TEST_F(TelemetryThread, ScanFailureLeavesTheConfiguredNames) {
  telemetry_.parameters = {"Temp"};
  // When the scan fails, its error is logged and the configured Temp is still sampled.
  journal_->scan_error = "scan not supported";
  start();
  ASSERT_TRUE(eventually([&] { return reads("Temp") >= 1; }));
  EXPECT_TRUE(log_->contains("scan not supported"));
  EXPECT_TRUE(logged("INFO", "Telemetry monitoring 1 parameters"));
}

TEST_F(TelemetryThread, PausesWhileCapturingOrRecording) {
  struct PauseCase {
    const char* what;
    bool disable_during_acquisition;
    bool disable_during_recording;
    std::atomic<bool>& flag;
  };
  // Each case turns on one pause option and sets the matching flag before the sampler starts.
  PauseCase cases[] = {{"acquisition", true, false, capturing_}, {"recording", false, true, recording_}};
  telemetry_.parameters = {"Temp"};
  telemetry_.sample_read_only_pars = false;
  for (PauseCase& c : cases) {
    SCOPED_TRACE(c.what);
    telemetry_.disable_during_acquisition = c.disable_during_acquisition;
    telemetry_.disable_during_recording = c.disable_during_recording;
    c.flag.store(true);
    journal_->reset();
    // Set again after the journal reset, so that reads stay recorded.
    journal_->record_reads = true;
    start();
    // At a 0.1 s period, 400 ms spans four passes, all skipped while the flag is set.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // four periods without a pass
    EXPECT_EQ(reads("Temp"), 0u);
    c.flag.store(false);
    EXPECT_TRUE(eventually([&] { return reads("Temp") >= 2; }));
    sampler_->stop();
    // Dropping the controller makes the next case's start() build a fresh one.
    camera_.reset();
  }
}

TEST_F(TelemetryThread, StopWhileWaitingForAConnectionEndsQuietly) {
  telemetry_.sampling_period = 5;
  // Starts without connecting, so the sampler waits for a connection.
  start(false);
  ASSERT_TRUE(eventually([&] { return log_->contains("Telemetry thread started (period=5s)"); }));
  sampler_->stop();
  // Stopping during that wait logs no stopped line and reads nothing. The table stays empty, with
  // the period printed as 5.
  EXPECT_FALSE(log_->contains("Telemetry thread stopped"));
  EXPECT_EQ(reads("Scripted"), 0u);
  EXPECT_EQ(sampler_->json(), R"({"enabled":true,"sampling_period":5,"parameters":{}})");
}

}  // namespace
}  // namespace vistar::test
