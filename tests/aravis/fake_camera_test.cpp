// The Aravis plug-in against Aravis's in-process fake camera ("Fake_1", serial "1"):
// addressing, parameters from the camera's description, writes, frames and counted
// acquisitions, without a network. The GigE Vision interface is switched off in this
// process so that no device search leaves the machine.

#include <arv.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "test_paths.hpp"
#include "vistar/common/camera_adapter.hpp"

namespace vistar::test {
namespace {

namespace dt = nubra::fnd::datatype;
using common::CameraAdapter;
using common::Parameter;

// The plug-in library, opened once for the whole test program.
common::CreateAdapterFunction factory() {
  // The static local runs this lambda once per test program. The Fake interface is switched on and
  // the network interfaces off before the plug-in is opened, so the plug-in's device search only
  // sees the in-process camera. If the lambda throws, the static stays uninitialised and the next
  // call tries again.
  static common::CreateAdapterFunction create = [] {
    arv_enable_interface("Fake");
    arv_disable_interface("GigEVision");
    arv_disable_interface("USB3Vision");
    void* library = dlopen(aravisPlugin(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error(std::string("cannot load the plug-in: ") + dlerror());
    // dlsym returns a void pointer, which is cast to the factory's function type. A missing symbol
    // gives null and is reported here.
    auto function = reinterpret_cast<common::CreateAdapterFunction>(dlsym(library, "CreateAdapter"));
    if (!function) throw std::runtime_error("the plug-in has no CreateAdapter");
    return function;
  }();
  return create;
}

// camera_ holds the adapter made by connected(), and TearDown disconnects it. Adapters made
// directly with make() are owned by the test and disconnected there.
class FakeCamera : public testing::Test {
 protected:
  // The uri and timeout are set on the adapter before connect, since connect reads them. The
  // timeout is in seconds, as the 0.1 s log text in the silent-camera test shows.
  std::unique_ptr<CameraAdapter> make(const std::string& uri) {
    std::unique_ptr<CameraAdapter> camera(factory()());
    if (!camera) throw std::runtime_error("the factory returned null");
    camera->uri = uri;
    camera->timeout = 5.0;
    return camera;
  }
  // Assigning camera_ destroys any adapter it held before.
  CameraAdapter& connected(const std::string& uri = "aravis://Fake_1") {
    camera_ = make(uri);
    camera_->connect();
    return *camera_;
  }
  void TearDown() override {
    if (camera_) camera_->disconnect();
  }

  void write(const std::string& name, const common::ParameterValue& value) {
    // The type dt::Unspecified leaves the conversion to the adapter, so the tests can pass an int,
    // a string, a double or a bool to features of any type.
    camera_->writeParameter(Parameter(name, value, dt::Unspecified));
  }
  std::string read(const std::string& name) { return camera_->readParameter(name).GetValueAsString(); }

  // The next frame; fails the test when none comes within a few seconds.
  bool receive(common::FrameInfo& info, std::vector<unsigned char>& buffer) {
    common::FrameBufferView view{buffer.data(), buffer.size()};
    // Polls at most 500 times. A single receiveFrame call may return without a frame, so one miss
    // is not a failure.
    for (int i = 0; i < 500; ++i) {
      bool received = false;
      camera_->receiveFrame(received, buffer.size(), view, info);
      if (received) return true;
    }
    return false;
  }

  // The map is keyed by parameter name. For a duplicate name, emplace keeps the first one scanned.
  std::map<std::string, Parameter> scanned() {
    std::map<std::string, Parameter> byName;
    for (Parameter& p : camera_->scan()) byName.emplace(p.GetName(), std::move(p));
    return byName;
  }

  std::unique_ptr<CameraAdapter> camera_;
};

TEST_F(FakeCamera, FindsTheCameraByIdSerialOrAsTheFirstAndNamesTheOthersWhenNotFound) {
  for (const char* uri : {"aravis://Fake_1", "aravis://1", "aravis://"}) {
    std::unique_ptr<CameraAdapter> camera = make(uri);
    camera->connect();
    EXPECT_TRUE(camera->isConnected()) << uri;
    EXPECT_EQ(camera->readParameter("DeviceModelName").GetValueAsString(), "Fake") << uri;
    camera->disconnect();
    EXPECT_FALSE(camera->isConnected()) << uri;
  }
  std::unique_ptr<CameraAdapter> missing = make("aravis://Nikon-D1");
  try {
    missing->connect();
    FAIL() << "connected to a camera that does not exist";
  } catch (const std::exception& e) {
    // The failure message lists the cameras that were found, so the fake camera appears with its
    // id and serial.
    EXPECT_NE(std::string(e.what()).find("camera 'Nikon-D1' not found; cameras found: Fake_1 (serial 1"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(missing->isConnected());
  std::unique_ptr<CameraAdapter> wrong_scheme = make("emulator://0");
  // A URI with another scheme is refused at connect, not when the uri is assigned.
  EXPECT_THROW(wrong_scheme->connect(), std::runtime_error);
}

TEST_F(FakeCamera, ParametersCarryTypeRangeIncrementAccessEntriesAndDescription) {
  connected();
  const std::map<std::string, Parameter> params = scanned();
  ASSERT_TRUE(params.count("Width"));
  const Parameter& width = params.at("Width");
  EXPECT_EQ(width.GetType(), dt::Int32);
  EXPECT_EQ(width.GetMetadata().min, 1.0);
  // The maximum comes from the value of another feature (pMax), read from the camera when
  // scanning, not from a fixed number in the description.
  EXPECT_EQ(width.GetMetadata().max, 2048.0);  // pMax SensorWidth, read from the camera
  EXPECT_EQ(width.GetMetadata().increment, 1.0);
  EXPECT_EQ(width.GetMetadata().description, "Width of image, in pixels.");
  EXPECT_TRUE(width.GetMetadata().writable);

  const Parameter& sensor = params.at("SensorWidth");
  EXPECT_EQ(sensor.GetValueAsString(), "2048");
  EXPECT_FALSE(sensor.GetMetadata().writable);  // its register is read-only

  const Parameter& exposure = params.at("ExposureTimeAbs");
  EXPECT_EQ(exposure.GetType(), dt::Float);
  EXPECT_EQ(exposure.GetMetadata().min, 10.0);
  EXPECT_EQ(exposure.GetMetadata().max, 10000000.0);
  // The increment is optional. A float feature with no increment leaves it empty rather than 0.
  EXPECT_FALSE(exposure.GetMetadata().increment) << "a float without an increment has none";

  const Parameter& format = params.at("PixelFormat");
  EXPECT_EQ(format.GetType(), dt::String);
  for (const char* entry : {"Mono8", "Mono16", "RGB8", "BayerRG8"})
    EXPECT_NE(std::find(format.GetMetadata().allowed.begin(), format.GetMetadata().allowed.end(), entry),
              format.GetMetadata().allowed.end())
        << entry;

  EXPECT_EQ(params.at("TestBoolean").GetType(), dt::Bool);
  EXPECT_EQ(params.at("DeviceVendorName").GetValueAsString(), "Aravis");
  // A command can be run but not read, so it is reported with readable false.
  EXPECT_FALSE(params.at("AcquisitionStart").GetMetadata().readable);  // a command
  EXPECT_EQ(params.count("ImageFormatControl"), 0u);  // categories are not parameters
}

// The older features stay under their own names, and the standard names point at them through
// camera_name.
TEST_F(FakeCamera, StandardNamesReachTheOlderFeatures) {
  connected();
  const std::map<std::string, Parameter> params = scanned();
  ASSERT_TRUE(params.count("ExposureTime"));
  EXPECT_EQ(params.at("ExposureTime").GetMetadata().camera_name, "ExposureTimeAbs");
  ASSERT_TRUE(params.count("Gain"));
  EXPECT_EQ(params.at("Gain").GetMetadata().camera_name, "GainRaw");

  write("ExposureTime", 2500.0);
  EXPECT_EQ(read("ExposureTimeAbs"), "2500");
  // A string is written to an integer feature, and reading either name gives the same value
  // because both reach GainRaw.
  write("Gain", std::string("7"));
  EXPECT_EQ(read("GainRaw"), "7");
  EXPECT_EQ(read("Gain"), "7");

  const common::BasicParams basic = camera_->getBasicParams();
  EXPECT_EQ(basic.names.expo_time, "ExposureTimeAbs");
  EXPECT_EQ(basic.names.frame_rate, "AcquisitionFrameRate");
  EXPECT_EQ(basic.names.bin_x, "BinningHorizontal");
  // The exposure was written as 2500 through ExposureTime, so basic params hold it in seconds:
  // 2500 / 1e6 = 0.0025.
  EXPECT_DOUBLE_EQ(basic.expo_time, 0.0025);
  EXPECT_EQ(basic.sensor_width, 2048u);
}

// Each write uses a different value form: an int, a numeric string to an integer, a string to an
// enumeration, an int to a float and a bool. The reads give "40" for the float and "true" for the
// bool.
TEST_F(FakeCamera, WritesTakeEveryValueFormAndRefusalsSayWhy) {
  connected();
  write("Width", 320);
  write("Height", std::string("240"));
  write("PixelFormat", std::string("Mono16"));
  write("AcquisitionFrameRate", 40);
  write("TestBoolean", true);
  EXPECT_EQ(read("Width"), "320");
  EXPECT_EQ(read("Height"), "240");
  EXPECT_EQ(read("PixelFormat"), "Mono16");
  EXPECT_EQ(read("AcquisitionFrameRate"), "40");
  EXPECT_EQ(read("TestBoolean"), "true");

  struct Refusal {
    const char* name;
    common::ParameterValue value;
    const char* says;
  };
  // The cases are, in order: a read-only register; 100000, above Width's maximum of 2048; an
  // enumeration entry that does not exist; text that is not a number; and an unknown name. Each
  // error must contain the phrase given.
  const Refusal refusals[] = {
      {"SensorWidth", 100, "access-denied"},
      {"Width", 100000, "the camera refused Width"},
      {"PixelFormat", std::string("Mono99"), "cannot take the value 'Mono99'"},
      {"Width", std::string("wide"), "cannot take the value 'wide'"},
      {"NoSuchFeature", 1, "no parameter named 'NoSuchFeature'"},
  };
  for (const Refusal& refusal : refusals) {
    try {
      write(refusal.name, refusal.value);
      ADD_FAILURE() << refusal.name << " was written";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(refusal.says), std::string::npos) << e.what();
    }
  }
  // None of the refused writes changed Width from the 320 written above.
  EXPECT_EQ(read("Width"), "320");
}

TEST_F(FakeCamera, FramesCarryTheFormatSizeIdsTimestampsAndExposure) {
  connected();
  write("Width", 64);
  write("Height", 48);
  write("ExposureTime", 1500.0);
  write("AcquisitionFrameRate", 100);
  // The buffer holds 4u << 20 = 4194304 bytes, far more than the largest frame here, 64 * 48 * 3 =
  // 9216 bytes for RGB8.
  std::vector<unsigned char> buffer(4u << 20);
  struct Case {
    const char* format;
    nubra::fnd::DataType type;
    int width;  // samples per row
    std::uint64_t bytes;
  };
  // width counts samples per row, so RGB8 reports 64 * 3 = 192. The bytes are width x height x
  // bytes per sample, for example 64 * 48 * 2 = 6144 for Mono16.
  const Case cases[] = {
      {"Mono8", dt::Byte, 64, 64 * 48},
      {"Mono16", dt::UInt16, 64, 64 * 48 * 2},
      {"BayerRG8", dt::Byte, 64, 64 * 48},
      {"RGB8", dt::Byte, 64 * 3, 64 * 48 * 3},
  };
  for (const Case& c : cases) {
    // The pixel format is written while acquisition is stopped, and each format gets its own start
    // and stop.
    write("PixelFormat", std::string(c.format));
    camera_->startAcquisition(std::nullopt);
    // state is 1 while acquiring and 0 when stopped.
    EXPECT_EQ(camera_->getAcquisitionState().state, 1);
    common::FrameInfo first, second;
    ASSERT_TRUE(receive(first, buffer)) << c.format;
    ASSERT_TRUE(receive(second, buffer)) << c.format;
    camera_->stopAcquisition();
    EXPECT_EQ(camera_->getAcquisitionState().state, 0);
    EXPECT_EQ(first.data_type, c.type) << c.format;
    EXPECT_EQ(first.width, c.width) << c.format;
    EXPECT_EQ(first.height, 48) << c.format;
    EXPECT_EQ(first.data_size, c.bytes) << c.format;
    EXPECT_GT(second.frame_id, first.frame_id) << c.format;
    EXPECT_GT(first.timestamp, 0u) << c.format;
    EXPECT_GT(second.timestamp, first.timestamp) << c.format;
    // The frame carries the exposure in the unit it was written in, 1500. Basic params give it in
    // seconds instead.
    EXPECT_DOUBLE_EQ(first.expo_time, 1500.0) << c.format;
  }
  // Frames arrive into the buffer given: the fake camera draws a pattern, not zeros.
  EXPECT_TRUE(std::any_of(buffer.begin(), buffer.begin() + 64 * 48, [](unsigned char b) { return b != 0; }));
}

TEST_F(FakeCamera, CountedAcquisitionStopsByItselfAndAFrameTooLargeIsAnError) {
  connected();
  write("Width", 32);
  write("Height", 32);
  write("PixelFormat", std::string("Mono8"));
  write("AcquisitionFrameRate", 200);
  std::vector<unsigned char> buffer(1u << 20);
  // A counted acquisition of 3 frames. After the third frame the state must be 0 without a call to
  // stopAcquisition.
  camera_->startAcquisition(3);
  common::FrameInfo info;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(receive(info, buffer)) << i;
  const common::AcquisitionState state = camera_->getAcquisitionState();
  EXPECT_EQ(state.state, 0);
  EXPECT_EQ(state.frames_delivered, 3);
  EXPECT_EQ(state.frames_requested, 3);
  // A count of zero is refused.
  EXPECT_THROW(camera_->startAcquisition(0), std::runtime_error);

  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> tiny(100);
  // A 32 x 32 Mono8 frame is 1024 bytes, which does not fit in 100, so receiving throws instead of
  // truncating.
  EXPECT_THROW(receive(info, tiny), std::runtime_error);
  camera_->stopAcquisition();
}

TEST_F(FakeCamera, ASilentCameraThatStillAnswersKeepsCapturing) {
  connected();
  // The timeout is changed after connect, and the adapter still uses the new value during
  // acquisition.
  camera_->timeout = 0.1;  // the silence after which the adapter asks the camera
  write("Width", 16);
  write("Height", 16);
  write("PixelFormat", std::string("Mono8"));
  // At 2 Hz frames come every 0.5 s, five times the 0.1 s limit, so each wait passes the timeout
  // at least once.
  write("AcquisitionFrameRate", 2);  // a frame every 0.5 s: silences longer than the limit
  std::vector<unsigned char> buffer(1u << 16);
  common::FrameBufferView view{buffer.data(), buffer.size()};
  common::FrameInfo info;
  auto& log = captureLog(nubra::fnd::kInfo);
  camera_->startAcquisition(std::nullopt);
  int frames = 0;
  // The loop has no bound of its own. ASSERT_NO_THROW ends the test if a timeout turns into an
  // exception.
  while (frames < 3) {
    bool received = false;
    ASSERT_NO_THROW(camera_->receiveFrame(received, buffer.size(), view, info));
    if (received) ++frames;
  }
  camera_->stopAcquisition();
  EXPECT_TRUE(log.contains("no frame for 0.1 s, but the camera answers")) << "the camera was never asked";
}

TEST_F(FakeCamera, ServesItsOwnDescriptionAndRefusesCallsWhenNotConnected) {
  std::unique_ptr<CameraAdapter> camera = make("aravis://Fake_1");
  // Before connect there is no description to serve, so its content is empty.
  EXPECT_TRUE(camera->getNativeParameterDocument().content.empty());
  EXPECT_THROW(camera->readParameter("Width"), std::runtime_error);
  EXPECT_THROW(camera->startAcquisition(std::nullopt), std::runtime_error);
  bool received = true;
  common::FrameInfo info;
  std::vector<unsigned char> buffer(16);
  common::FrameBufferView view{buffer.data(), buffer.size()};
  // Without a connection receiveFrame does not throw; it only sets received to false.
  camera->receiveFrame(received, buffer.size(), view, info);
  EXPECT_FALSE(received);

  // connected() builds a second adapter in camera_, and the unconnected one above stays as it was.
  connected();
  const common::NativeParameterDocument document = camera_->getNativeParameterDocument();
  EXPECT_EQ(document.extension, ".xml");
  // The served description is the camera's own GenICam XML, including the older feature names.
  EXPECT_NE(document.content.find("<RegisterDescription"), std::string::npos);
  EXPECT_NE(document.content.find("Name=\"ExposureTimeAbs\""), std::string::npos);
  EXPECT_EQ(camera_->getProtocol(), "Aravis");
}

TEST_F(FakeCamera, BadAdapterPropertiesAreRefusedByName) {
  std::unique_ptr<CameraAdapter> camera = make("aravis://Fake_1");
  // "lots" is not a number, so initialise must refuse it and name the property.
  const std::map<std::string, common::ParameterValue> bad{{"stream_buffers", std::string("lots")}};
  try {
    camera->initialise(common::ReceiveCfg("aravis://Fake_1", bad, std::chrono::seconds(1)));
    FAIL() << "accepted stream_buffers 'lots'";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("stream_buffers"), std::string::npos) << e.what();
  }
  // The same adapter accepts a valid property after a failed initialise and can then connect.
  camera->initialise(common::ReceiveCfg("aravis://Fake_1", {{"stream_buffers", std::string("4")}},
                                        std::chrono::seconds(1)));
  camera->connect();
  EXPECT_TRUE(camera->isConnected());
  camera->disconnect();
}

}  // namespace
}  // namespace vistar::test
