// /telemetry/current of a running server with the emulator camera.

#include "server_fixture.hpp"

namespace vistar::test {
namespace {

using TelemetryEndpoint = ServerTest;

TEST_F(TelemetryEndpoint, DisabledSamplerAnswersAnEmptyTable) {
  // sampling_period is never set here, so the 2 in the expected text is ServerConfig's default.
  config_.telemetry.enabled = false;
  startServer();
  connectCamera();
  EXPECT_EQ(get("/telemetry/current"), R"({"enabled":false,"sampling_period":2,"parameters":{}})");
}

TEST_F(TelemetryEndpoint, SamplesTheEmulatorsReadOnlyParametersButNotChunksOrEvents) {
  config_.telemetry.enabled = true;
  config_.telemetry.sampling_period = 0.2;
  config_.telemetry.parameters = {"Gain"};
  startServer();
  connectCamera();
  std::string json;
  // Polls because the sampler fills its table only after it runs. It waits for both a scanned
  // read-only entry and the configured Gain.
  ASSERT_TRUE(eventually([&] {
    json = get("/telemetry/current");
    return json.find("\"DeviceTemperature\":{") != std::string::npos && json.find("\"Gain\":{") != std::string::npos;
  }));
  // The period is echoed as configured, 0.2.
  EXPECT_EQ(json.rfind(R"({"enabled":true,"sampling_period":0.2,"parameters":{)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("DeviceModelName":{"value":")"), std::string::npos) << json;
  // Chunk and event parameters must not appear, even though the emulator exposes them.
  EXPECT_EQ(json.find("ChunkExposureTime"), std::string::npos) << json;
  EXPECT_EQ(json.find("EventFrameCount"), std::string::npos) << json;
  // Checks that members come out in name order.
  EXPECT_LT(json.find("\"DeviceModelName\""), json.find("\"Gain\"")) << "entries in name order";
}

}  // namespace
}  // namespace vistar::test
