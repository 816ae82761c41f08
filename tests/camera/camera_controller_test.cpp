/*
 * Tests CameraController, which loads an adapter from the configured library on connect. It
 * initialises the adapter only when there are properties or a profile, then forwards scans, reads,
 * writes and frames and tracks acquisition state. Most tests use ScriptedCameraTest: journal_
 * records the scripted adapter's calls and how many adapters are alive, error strings set in it
 * make the matching call throw, and log_ holds the captured log. Parameter writes can stop and
 * restart acquisition around the write, and an exposure longer than the frame period is only
 * warned about.
 */
#include <thread>

#include "scripted_camera_fixture.hpp"

using vistar::common::Parameter;
using vistar::server::CameraController;
using vistar::server::ServerConfig;
using vistar::test::ScriptedCameraTest;
namespace dt = nubra::fnd::datatype;
using Calls = std::vector<std::string>;

// ------------------------------------------------------------- without an adapter

TEST(CameraControllerWithoutAdapter, AnswersNeutrallyOrRefuses) {
  // Logging at trace level captures every message, so the single line counted at the end is exact.
  auto& log = vistar::test::captureLog(nubra::fnd::kTrace);
  CameraController controller{ServerConfig{}};
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(controller.getProtocol(), "unknown");
  EXPECT_EQ(controller.getState(), "Idle");

  // Without an adapter the defaults are zeros, except binning 1 and bytes_per_pixel 2.
  const vistar::common::BasicParams basic = controller.getBasicParams();
  EXPECT_EQ(basic.expo_time, 0.0);
  EXPECT_EQ(basic.frame_rate, 0.0);
  EXPECT_EQ(basic.width + basic.height + basic.offset_x + basic.offset_y, 0);
  EXPECT_EQ(basic.bin_x, 1);
  EXPECT_EQ(basic.bin_y, 1);
  EXPECT_EQ(basic.sensor_width + basic.sensor_height, 0u);
  EXPECT_EQ(basic.bytes_per_pixel, 2);
  EXPECT_EQ(basic.payload_size, 0u);
  EXPECT_EQ(basic.names.expo_time + basic.names.bin_y, "");

  EXPECT_EQ(controller.getAcquisitionState().state, 0);
  EXPECT_EQ(controller.getNativeParameterDocument().content, "");
  EXPECT_EQ(controller.getNativeParameterDocument().extension, "");
  // With no catalog, names resolve to themselves.
  EXPECT_EQ(controller.resolveCameraName("Gain"), "Gain");
  EXPECT_EQ(controller.resolveGenericName("Gain"), "Gain");

  // Each refused call must throw this exact message.
  auto expectNotConnected = [](const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Adapter not connected");
    }
  };
  expectNotConnected([&] { controller.scan(); });
  expectNotConnected([&] { controller.readParameter("Gain"); });
  expectNotConnected([&] { controller.readParameters({"Gain"}); });
  expectNotConnected([&] { controller.writeParameter(Parameter("Gain", 1, dt::Int32), false); });
  expectNotConnected([&] { controller.startAcquisition(); });

  // Stopping, disconnecting and the exposure-rate check do nothing quietly without an adapter.
  // receiveFrame only clears received.
  controller.stopAcquisition();
  controller.disconnect();
  controller.enforceExpoRateConstraint();
  bool received = true;
  std::vector<unsigned char> buffer(16);
  vistar::common::FrameInfo info;
  controller.receiveFrame(received, buffer, info);
  EXPECT_FALSE(received);

  // The log is cleared so the count covers just applySetValues' error.
  log.clear();
  controller.applySetValues();
  EXPECT_TRUE(vistar::test::hasMessage(log, "ERROR", "Cannot apply set values: adapter not connected"));
  EXPECT_EQ(log.lines().size(), 1u);
}

// ------------------------------------------------------------- connecting

TEST(CameraControllerConnect, MissingPluginFailsWithItsLines) {
  auto& log = vistar::test::captureLog(nubra::fnd::kTrace);
  ServerConfig config;
  config.adapter.library = "/nonexistent/libnothing.so";
  CameraController controller(config);
  testing::internal::CaptureStderr();
  // A library that cannot be loaded makes connect return false; it does not throw. The loader's
  // own error goes to stderr.
  EXPECT_FALSE(controller.connect());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Failed to load adapter library '/nonexistent/libnothing.so': ", 0), 0u);
  EXPECT_TRUE(vistar::test::hasMessage(log, "INFO", "Loading adapter from: /nonexistent/libnothing.so"));
  EXPECT_TRUE(vistar::test::hasMessage(log, "ERROR", "Failed to load adapter"));
  EXPECT_FALSE(controller.isConnected());
  // A later attempt loads again from scratch.
  testing::internal::CaptureStderr();
  // Nothing is kept from the failed load, so the second connect loads again and logs the loading
  // line a second time.
  EXPECT_FALSE(controller.connect());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vistar::test::countMessage(log, "INFO", "Loading adapter from: /nonexistent/libnothing.so"), 2u);
}

TEST_F(ScriptedCameraTest, ConnectAssignsUriAndTimeoutAndInitialisesWithPropertiesAndProfile) {
  config_.uri = "tcp://camera:4000";
  config_.timeout = 7;
  // Both "profile" from properties and the profile setting are given. The setting wins ("night"),
  // and the two keys together make 2 properties.
  config_.adapter.properties = {{"profile", "from-properties"}, {"speed", "fast"}};
  config_.adapter.profile = "night";
  connected();
  ASSERT_TRUE(journal_->config.has_value());
  const vistar::common::ReceiveCfg& cfg = *journal_->config;
  EXPECT_EQ(cfg.uri, "tcp://camera:4000");
  EXPECT_DOUBLE_EQ(cfg.timeout.count(), 7.0);
  ASSERT_EQ(cfg.properties.size(), 2u);
  EXPECT_EQ(std::get<std::string>(cfg.properties.at("profile")), "night");
  EXPECT_EQ(std::get<std::string>(cfg.properties.at("speed")), "fast");
  // uri and timeout are already set on the adapter when initialise runs.
  EXPECT_EQ(journal_->uri_at_initialise, "tcp://camera:4000");
  EXPECT_DOUBLE_EQ(journal_->timeout_at_initialise, 7.0);
  EXPECT_TRUE(logged("INFO", "Adapter initialised with 2 properties"));
  EXPECT_TRUE(logged("INFO", "Adapter connected successfully"));
  EXPECT_EQ(journal_->callsSnapshot(), (Calls{"initialise", "connect"}));
  EXPECT_TRUE(controller_->isConnected());
  EXPECT_EQ(controller_->getProtocol(), "scripted");
}

TEST_F(ScriptedCameraTest, NoInitialiseWithoutPropertiesOrProfileAndDefaultsStay) {
  // Empty properties and no profile mean no initialise call. The empty uri and zero timeout are
  // not treated as errors.
  config_.uri = "";
  config_.timeout = 0;
  connected();
  EXPECT_EQ(journal_->callsSnapshot(), (Calls{"connect"}));
  EXPECT_FALSE(logged("INFO", "Adapter initialised with 0 properties"));
}

TEST_F(ScriptedCameraTest, ProfileAloneIsOneProperty) {
  config_.adapter.profile = "day";
  connected();
  ASSERT_TRUE(journal_->config.has_value());
  // A profile with no properties still makes initialise run, with the profile as its one property.
  EXPECT_EQ(journal_->config->properties.size(), 1u);
  EXPECT_TRUE(logged("INFO", "Adapter initialised with 1 properties"));
}

TEST_F(ScriptedCameraTest, ReconnectUsesTheSameAdapterWithoutInitialise) {
  config_.adapter.properties = {{"a", "1"}};
  CameraController& controller = connected();
  // Connecting while connected returns true and logs "Already connected" without calling the
  // adapter again.
  EXPECT_TRUE(controller.connect());
  EXPECT_TRUE(logged("INFO", "Already connected"));
  controller.disconnect();
  EXPECT_FALSE(controller.isConnected());
  // After a disconnect the same adapter connects again. The library is not loaded again and
  // initialise is not called again.
  EXPECT_TRUE(connectQuietly());
  EXPECT_EQ(journal_->callsSnapshot(), (Calls{"initialise", "connect", "disconnect", "connect"}));
  EXPECT_EQ(vistar::test::countMessage(*log_, "INFO", "Loading adapter from: " + config_.adapter.library), 1u);
  EXPECT_EQ(journal_->live_adapters, 1);
}

TEST_F(ScriptedCameraTest, ConnectFailureIsLoggedAndTheAdapterStays) {
  journal_->connect_error = "camera unreachable";
  CameraController& controller = makeController();
  // A failed connect returns false. The loaded adapter is kept and used by the next attempt, so
  // only one adapter is ever alive.
  EXPECT_FALSE(connectQuietly());
  EXPECT_TRUE(logged("ERROR", "Failed to connect adapter: camera unreachable"));
  EXPECT_FALSE(controller.isConnected());
  EXPECT_EQ(controller.getProtocol(), "scripted");  // loaded all the same
  journal_->connect_error.clear();
  EXPECT_TRUE(connectQuietly());
  EXPECT_EQ(journal_->live_adapters, 1);
}

TEST_F(ScriptedCameraTest, FailedInitialiseLeavesNoAdapterAndTheNextConnectInitialisesAgain) {
  config_.adapter.properties = {{"a", "1"}};
  journal_->initialise_error = "bad properties";
  CameraController& controller = makeController();
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::internal::CaptureStdout();
    // A failed initialise throws out of connect, and the adapter is destroyed each time. stdout is
    // captured because the loader prints its success lines.
    EXPECT_THROW(controller.connect(), std::runtime_error);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(controller.isConnected());
    EXPECT_EQ(journal_->live_adapters, 0) << "the uninitialised adapter is not kept";
  }
  journal_->initialise_error.clear();
  EXPECT_TRUE(connectQuietly());
  // Each attempt loads a fresh adapter. The successful one is initialised before it connects, so
  // it gets the properties.
  EXPECT_EQ(journal_->callsSnapshot(),
            (Calls{"initialise", "destroy", "initialise", "destroy", "initialise", "connect"}));
  ASSERT_TRUE(journal_->config.has_value());
  EXPECT_EQ(journal_->config->properties.count("a"), 1u) << "the properties reach the adapter that is used";
}

TEST_F(ScriptedCameraTest, DisconnectErrorIsLoggedNotPassedOn) {
  CameraController& controller = connected();
  journal_->disconnect_error = "link lost";
  // A disconnect error is only logged.
  EXPECT_NO_THROW(controller.disconnect());
  EXPECT_TRUE(logged("ERROR", "Error during disconnect: link lost"));
}

TEST_F(ScriptedCameraTest, DestructionDisconnectsThenDestroysEvenWhenDisconnectThrows) {
  connected();
  journal_->disconnect_error = "link lost";
  // Destroying the controller disconnects and then destroys the adapter, even when the disconnect
  // throws.
  controller_.reset();
  EXPECT_EQ(journal_->live_adapters, 0);
  const Calls calls = journal_->callsSnapshot();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "disconnect");
  EXPECT_EQ(calls.back(), "destroy");
}

TEST_F(ScriptedCameraTest, ConcurrentConnectsLoadOnce) {
  config_.adapter.properties = {{"a", "1"}};
  CameraController& controller = makeController();
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  // Four threads connect at once. Every call returns true, but the adapter is loaded, initialised
  // and connected once.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(controller.connect()); });
  for (std::thread& t : threads) t.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(journal_->callsSnapshot(), (Calls{"initialise", "connect"}));
  EXPECT_EQ(journal_->live_adapters, 1);
}

TEST_F(ScriptedCameraTest, ReadsAndFramesAreForwarded) {
  CameraController& controller = connected();
  EXPECT_EQ(controller.scan().size(), 1u);
  EXPECT_EQ(controller.readParameter("X").GetValue<int>(), 7);
  EXPECT_EQ(controller.readParameters({"X", "Y"}).size(), 2u);
  EXPECT_EQ(controller.getNativeParameterDocument().extension, ".json");

  controller.startAcquisition();
  std::vector<unsigned char> buffer(64, 0xff);
  vistar::common::FrameInfo info;
  bool received = false;
  // receiveFrame leaves the vector at 64 bytes. The frame overwrites the start, and byte 4 keeps
  // its 0xff fill.
  controller.receiveFrame(received, buffer, info);
  EXPECT_TRUE(received);
  EXPECT_EQ(buffer.size(), 64u);
  EXPECT_EQ(info.frame_id, 1);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[3], 3);
  EXPECT_EQ(buffer[4], 0xff);
}

// ------------------------------------------------------------- acquisition

TEST_F(ScriptedCameraTest, StartAndStopFollowTheAdapter) {
  CameraController& controller = connected();
  controller.startAcquisition();
  // getState gives "Acquiring" or "Idle", and the acquisition state 1 or 0 to match.
  EXPECT_EQ(controller.getState(), "Acquiring");
  EXPECT_EQ(controller.getAcquisitionState().state, 1);
  EXPECT_TRUE(logged("INFO", "startAcquisition called (was_running=false)"));
  EXPECT_TRUE(logged("INFO", "Acquisition started"));
  controller.stopAcquisition();
  EXPECT_EQ(controller.getState(), "Idle");
  EXPECT_TRUE(logged("INFO", "stopAcquisition called (was_running=true)"));
  EXPECT_TRUE(logged("INFO", "Acquisition stopped"));
  EXPECT_EQ(journal_->callsSnapshot(), (Calls{"connect", "start", "stop"}));
}

TEST_F(ScriptedCameraTest, StartFailureIsLoggedAndPassedOn) {
  CameraController& controller = connected();
  journal_->start_error = "no trigger";
  // A start error is logged and thrown, and the state stays Idle.
  EXPECT_THROW(controller.startAcquisition(), std::runtime_error);
  EXPECT_TRUE(logged("ERROR", "Failed to start acquisition: no trigger"));
  EXPECT_EQ(controller.getState(), "Idle");
}

TEST_F(ScriptedCameraTest, StopFailureIsLoggedAndTheStateKept) {
  CameraController& controller = connected();
  controller.startAcquisition();
  journal_->stop_error = "stuck";
  // A stop error is only logged. The state stays Acquiring because the adapter did not stop.
  EXPECT_NO_THROW(controller.stopAcquisition());
  EXPECT_TRUE(logged("ERROR", "Error stopping acquisition: stuck"));
  EXPECT_EQ(controller.getState(), "Acquiring");
}

// ------------------------------------------------------------- writes with auto stop

struct AutoStopCase {
  const char* label;
  bool auto_stop;
  bool acquiring;
  bool skip_auto_stop;
  // The empty string means success, so the test checks *write_error, its first character.
  const char* write_error;  // empty: the write succeeds
  Calls expected_after_connect;
};

class ControllerAutoStop : public ScriptedCameraTest,
                           public testing::WithParamInterface<AutoStopCase> {};

TEST_P(ControllerAutoStop, StopsAndRestartsAroundTheWrite) {
  const AutoStopCase& c = GetParam();
  config_.setup.auto_stop_acq_on_par_write = c.auto_stop;
  CameraController& controller = connected();
  if (c.acquiring) controller.startAcquisition();
  // Calls are cleared after connect and any start, so expected_after_connect lists only what the
  // write causes.
  journal_->calls.clear();
  if (*c.write_error) journal_->write_errors["Gain"] = c.write_error;

  const Parameter gain("Gain", 3, dt::Int32);
  if (*c.write_error) {
    try {
      controller.writeParameter(gain, c.skip_auto_stop);
      ADD_FAILURE() << "the write error was not passed on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.write_error);
    }
  } else {
    controller.writeParameter(gain, c.skip_auto_stop);
  }
  EXPECT_EQ(journal_->callsSnapshot(), c.expected_after_connect);
  // Stopped or not during the write, acquisition ends in the state it began in.
  EXPECT_EQ(controller.getState(), c.acquiring ? "Acquiring" : "Idle");

  // The stop and restart happen only when the setting is on, acquisition is running and the caller
  // did not skip it.
  const bool restarted = c.auto_stop && c.acquiring && !c.skip_auto_stop;
  EXPECT_EQ(logged("INFO", "Stopping acquisition before writing parameter 'Gain' "
                           "(setup.auto_stop_acq_on_par_write=true)"),
            restarted);
  EXPECT_EQ(logged("INFO", "Restarting acquisition after parameter write 'Gain'"),
            restarted && !*c.write_error);
  // A failed write still restarts acquisition, and logs a different line.
  EXPECT_EQ(logged("INFO", "Restarting acquisition after failed parameter write 'Gain'"),
            restarted && *c.write_error);
}

// Only the first two cases stop and restart. Skipping, not acquiring or the setting being off each
// leave the write alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerAutoStop,
    testing::Values(
        AutoStopCase{"StopsAndRestarts", true, true, false, "", {"stop", "write Gain", "start"}},
        AutoStopCase{"RestartsAfterFailedWrite", true, true, false, "range error",
                     {"stop", "write Gain", "start"}},
        AutoStopCase{"SkippedByCaller", true, true, true, "", {"write Gain"}},
        AutoStopCase{"NotAcquiring", true, false, false, "", {"write Gain"}},
        AutoStopCase{"SettingOff", false, true, false, "", {"write Gain"}},
        AutoStopCase{"SettingOffFailedWrite", false, true, false, "range error", {"write Gain"}}),
    [](const testing::TestParamInfo<AutoStopCase>& info) { return std::string(info.param.label); });

TEST_F(ScriptedCameraTest, FailedRestartAfterFailedWriteKeepsTheWriteError) {
  config_.setup.auto_stop_acq_on_par_write = true;
  CameraController& controller = connected();
  controller.startAcquisition();
  journal_->write_errors["Gain"] = "write refused";
  journal_->start_error = "restart refused";
  try {
    // Both the write and the restart fail. The write's error is the one thrown, and the restart
    // error is only logged.
    controller.writeParameter(Parameter("Gain", 1, dt::Int32), false);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "write refused");
  }
  EXPECT_TRUE(logged("ERROR", "Failed to start acquisition: restart refused"));
}

TEST_F(ScriptedCameraTest, FailedRestartAfterSuccessfulWriteIsPassedOn) {
  config_.setup.auto_stop_acq_on_par_write = true;
  CameraController& controller = connected();
  controller.startAcquisition();
  journal_->start_error = "restart refused";
  // The write succeeds but the restart fails, so the start error is passed on to the caller.
  EXPECT_THROW(controller.writeParameter(Parameter("Gain", 1, dt::Int32), false), std::runtime_error);
}

// ------------------------------------------------------------- exposure-rate warning

struct ExpoRateCase {
  const char* label;
  bool enabled;
  double expo_time;
  double frame_rate;
  bool warns;
};

class ControllerExpoRate : public ScriptedCameraTest,
                           public testing::WithParamInterface<ExpoRateCase> {};

TEST_P(ControllerExpoRate, WarnsOnlyWhenExposureExceedsThePeriod) {
  const ExpoRateCase& c = GetParam();
  config_.setup.auto_adjust_expo_time_rate = c.enabled;
  CameraController& controller = connected();
  journal_->basic.expo_time = c.expo_time;
  journal_->basic.frame_rate = c.frame_rate;
  // The written value does not decide the warning. The check uses the exposure and rate the
  // scripted adapter reports in journal_->basic, read after the write.
  controller.writeParameter(Parameter("ExposureTime", 1.0, dt::Double), false);
  // Traced: 0.25 s exposure at 10 Hz gives a period of 1 / 10 = 0.1 s. 0.25 > 0.1, so the warning
  // suggests 1 / 0.25 = 4 Hz, printed to four decimals.
  const std::size_t warnings = vistar::test::countMessage(
      *log_, "WARNING",
      "expo_time=0.2500s exceeds frame_period=0.1000s \xE2\x80\x94 frame rate should be reduced to 4.0000 Hz");
  EXPECT_EQ(warnings, c.warns ? 1u : 0u);
  // The substring count makes sure no other form of the warning was logged.
  EXPECT_EQ(log_->count("exceeds frame_period"), c.warns ? 1u : 0u);
  // It only warns: nothing else was written.
  EXPECT_EQ(journal_->writesSnapshot().size(), 1u);
}

// A frame rate of zero has no period to compare, and a zero exposure never exceeds one, so neither
// warns. 0.05 s is within 0.1 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerExpoRate,
    testing::Values(ExpoRateCase{"Exceeds", true, 0.25, 10.0, true},
                    ExpoRateCase{"Disabled", false, 0.25, 10.0, false},
                    ExpoRateCase{"WithinPeriod", true, 0.05, 10.0, false},
                    ExpoRateCase{"NoFrameRate", true, 0.25, 0.0, false},
                    ExpoRateCase{"NoExposure", true, 0.0, 10.0, false}),
    [](const testing::TestParamInfo<ExpoRateCase>& info) { return std::string(info.param.label); });
