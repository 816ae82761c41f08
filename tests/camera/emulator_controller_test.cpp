// The camera controller driving the emulator plug-in, as the server does.

#include <dlfcn.h>

#include <memory>

#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "log_lines.hpp"
#include "test_paths.hpp"
#include "vistar/server/camera_controller.hpp"

using vistar::common::Parameter;
using vistar::server::CameraController;
using vistar::server::ServerConfig;
namespace dt = nubra::fnd::datatype;

namespace {

// A 256×192 sensor, given as two adapter properties; these are the "2 properties" the connect log
// reports.
ServerConfig emulatorConfig() {
  ServerConfig config;
  config.adapter.library = vistar::test::emulatorPlugin();
  config.adapter.properties = {{"sensor_width", "256"}, {"sensor_height", "192"}};
  return config;
}

// Captures and discards whatever connect prints to stdout, and returns connect's result unchanged.
bool connectQuietly(CameraController& controller) {
  testing::internal::CaptureStdout();
  const bool ok = controller.connect();
  testing::internal::GetCapturedStdout();
  return ok;
}

// RTLD_NOLOAD returns a handle only if the library is already mapped, without loading it. The
// dlclose undoes the reference this call added.
bool isMapped(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

}  // namespace

// Pre-config values written at connection read back with their converted types. Among the set
// values, the read-only DeviceModelName is skipped because ignoring is on, "abc" for Height fails
// with the plug-in's own message, and the rest report OK.
TEST(EmulatorController, PreconfigAndSetValuesReachTheCamera) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  ServerConfig config = emulatorConfig();
  config.adapter.preconfig = {{"PixelFormat", "Mono8"}, {"ExposureTime", "2500.5"}, {"Width", "100"}};
  config.set_values = {{"DeviceModelName", "Other"}, {"Gain", "6.0"}, {"Height", "abc"}, {"TestPattern", "Noise"}};
  config.setup.ignore_write_protected_pars = true;
  CameraController controller(config);
  ASSERT_TRUE(connectQuietly(controller));
  EXPECT_TRUE(vistar::test::hasMessage(log, "INFO", "Adapter initialised with 2 properties"));
  EXPECT_EQ(controller.readParameter("PixelFormat").GetValue<std::string>(), "Mono8");
  EXPECT_FLOAT_EQ(controller.readParameter("ExposureTime").GetValue<float>(), 2500.5f);
  EXPECT_EQ(controller.readParameter("Width").GetValue<int>(), 100);

  controller.applySetValues();
  EXPECT_TRUE(vistar::test::hasMessage(log, "WARNING", "  DeviceModelName = Other [SKIPPED: write-protected]"));
  EXPECT_TRUE(vistar::test::hasMessage(log, "INFO", "  Gain = 6.0 [OK]"));
  EXPECT_TRUE(vistar::test::hasMessage(log, "ERROR", "  Height = abc [FAILED: Height: 'abc' is not a number]"));
  EXPECT_TRUE(vistar::test::hasMessage(log, "INFO", "  TestPattern = Noise [OK]"));
  EXPECT_EQ(controller.readParameter("TestPattern").GetValue<std::string>(), "Noise");
}

// Without ignore_write_protected_pars, the plug-in's access-denied error is reported as a failure
// at ERROR level.
TEST(EmulatorController, ReadOnlyFeatureFailsWhenNotIgnored) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  ServerConfig config = emulatorConfig();
  config.set_values = {{"SensorWidth", "100"}};
  CameraController controller(config);
  ASSERT_TRUE(connectQuietly(controller));
  controller.applySetValues();
  EXPECT_TRUE(vistar::test::hasMessage(log, "ERROR", "  SensorWidth = 100 [FAILED: access-denied: SensorWidth is read-only]"));
}

// ExposureTime 200000 is logged as 0.2000s, which is longer than the 0.1000s period of the 10 Hz
// rate. The suggested rate is 1/0.2 = 5 Hz.
TEST(EmulatorController, ExposureLongerThanTheFramePeriodIsFlagged) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  CameraController controller(emulatorConfig());
  ASSERT_TRUE(connectQuietly(controller));
  controller.writeParameter(Parameter("ExposureTime", 200000.0, dt::Double), false);
  EXPECT_TRUE(vistar::test::hasMessage(
      log, "WARNING", "expo_time=0.2000s exceeds frame_period=0.1000s \u2014 frame rate should be reduced to 5.0000 Hz"));
  // Only a warning: the rate is unchanged.
  EXPECT_DOUBLE_EQ(controller.getBasicParams().frame_rate, 10.0);
}

// With auto-stop on, a running acquisition is restarted after a successful write and also after a
// failed one. The failed write still throws runtime_error to the caller.
TEST(EmulatorController, WritesStopAndRestartARunningAcquisition) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  ServerConfig config = emulatorConfig();
  config.setup.auto_stop_acq_on_par_write = true;
  CameraController controller(config);
  ASSERT_TRUE(connectQuietly(controller));
  controller.startAcquisition();
  controller.writeParameter(Parameter("Width", 64, dt::Int32), false);
  EXPECT_EQ(controller.getState(), "Acquiring");
  EXPECT_NE(controller.getAcquisitionState().state, 0);
  EXPECT_TRUE(vistar::test::hasMessage(log, "INFO", "Restarting acquisition after parameter write 'Width'"));
  EXPECT_THROW(controller.writeParameter(Parameter("SensorWidth", 64, dt::Int32), false), std::runtime_error);
  EXPECT_TRUE(vistar::test::hasMessage(log, "INFO", "Restarting acquisition after failed parameter write 'SensorWidth'"));
  EXPECT_NE(controller.getAcquisitionState().state, 0);

  // A 32 MiB buffer polled up to 1000 times. The received frame shows the new width of 64, and the
  // buffer keeps its size.
  std::vector<unsigned char> buffer(32u << 20);
  vistar::common::FrameInfo info;
  bool received = false;
  for (int i = 0; i < 1000 && !received; ++i) controller.receiveFrame(received, buffer, info);
  ASSERT_TRUE(received);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(buffer.size(), 32u << 20);
}

// The fail_connect property makes the emulator refuse to connect. connect returns false and logs
// the adapter's message rather than throwing.
TEST(EmulatorController, InjectedConnectFailureMakesConnectFalse) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  ServerConfig config = emulatorConfig();
  config.adapter.properties["fail_connect"] = "1";
  CameraController controller(config);
  EXPECT_FALSE(connectQuietly(controller));
  EXPECT_TRUE(vistar::test::hasMessage(
      log, "ERROR", "Failed to connect adapter: Emulator: connection refused (fault injected by fail_connect)"));
}

// Destroying a controller that is still acquiring must also unmap the plug-in library.
TEST(EmulatorController, DestroyingTheControllerClosesTheLibrary) {
  vistar::test::captureLog(nubra::fnd::kInfo);
  {
    CameraController controller(emulatorConfig());
    ASSERT_TRUE(connectQuietly(controller));
    controller.startAcquisition();
    EXPECT_TRUE(isMapped(vistar::test::emulatorPlugin()));
  }
  EXPECT_FALSE(isMapped(vistar::test::emulatorPlugin())) << "library handle leaked";
}
