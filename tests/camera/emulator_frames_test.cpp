/*
 * Drives the emulator camera through acquisitions and checks the frames it delivers. It covers
 * their size under region-of-interest, binning and pixel format settings, their count, ids and
 * timing under the frame rate, their metadata and pattern content, failures injected through
 * adapter properties, and consistency while settings change on other threads. Each test gets a
 * connected camera from the EmulatorTest fixture and usually writes AcquisitionFrameRate 0 first,
 * so the frame rate does not hold frames back. It then starts acquisition and pulls frames with
 * receive into a buffer sized by frameBuffer. The parameterised suites read case structs through
 * GetParam and name each case after its label field.
 */
#include <atomic>
#include <cstring>
#include <thread>

#include "emulator_fixture.hpp"

using vistar::common::FrameInfo;
using vistar::common::ParameterValue;
using vistar::test::EmulatorTest;
namespace dt = nubra::fnd::datatype;

namespace {

// Gives Byte 1 and UInt16 2, and treats every other type as 4 bytes, which covers the UInt32 and
// Float formats used here; the concurrency test uses it to check data_size against width and
// height.
std::size_t bytesOf(nubra::fnd::DataType type) {
  switch (type) {
    case dt::Byte: return 1;
    case dt::UInt16: return 2;
    default: return 4;
  }
}

}  // namespace

// The writes are applied in their listed order, which matters because an offset's limit follows
// the size: at the full width of 256, OffsetX may only be 0, so Roi must shrink Width to 100
// before OffsetX 30 is legal.
struct GeometryCase {
  const char* label;
  std::vector<std::pair<const char*, int>> writes;
  int width;
  int height;
};

class EmulatorGeometry : public EmulatorTest, public testing::WithParamInterface<GeometryCase> {};

// The pixel format stays at its Mono16 default, hence 2 bytes a pixel in data_size, and the
// payload_size in the basic params must agree with the frame actually delivered.
TEST_P(EmulatorGeometry, RoiAndBinningSetTheFrameSize) {
  const GeometryCase& c = GetParam();
  connected();
  write("AcquisitionFrameRate", 0);
  for (const auto& [name, value] : c.writes) write(name, value);
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  ASSERT_TRUE(receive(info, buffer));
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.data_size, static_cast<std::uint64_t>(c.width) * c.height * 2);
  EXPECT_EQ(camera_->getBasicParams().payload_size, info.data_size);
}

// Binning divides the 256 by 192 sensor: 2x2 gives 128 by 96, and horizontal 4 gives 64 by 192. In
// BinnedRoi the binned width is 128, so Width 10 at OffsetX 118 ends exactly at the edge. OnePixel
// reaches the last pixel, 255 and 191, only once the size is 1 by 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorGeometry,
    testing::Values(GeometryCase{"FullSensor", {}, 256, 192},
                    GeometryCase{"Roi", {{"Width", 100}, {"Height", 50}, {"OffsetX", 30}, {"OffsetY", 140}}, 100, 50},
                    GeometryCase{"Binning2x2", {{"BinningHorizontal", 2}, {"BinningVertical", 2}}, 128, 96},
                    GeometryCase{"Binning4x1", {{"BinningHorizontal", 4}}, 64, 192},
                    GeometryCase{"BinnedRoi", {{"BinningHorizontal", 2}, {"Width", 10}, {"OffsetX", 118}}, 10, 192},
                    GeometryCase{"OnePixel", {{"Width", 1}, {"Height", 1}, {"OffsetX", 255}, {"OffsetY", 191}}, 1, 1}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.label); });

// One pixel format with the DataType and bytes per pixel that frames in that format must report.
struct FormatCase {
  const char* format;
  nubra::fnd::DataType type;
  std::size_t bytes;
};

class EmulatorPixelFormat : public EmulatorTest, public testing::WithParamInterface<FormatCase> {};

// Expected sizes are 256 × 192 × bytes, so 49152 for Mono8 and 196608 for Mono32 or Float.
TEST_P(EmulatorPixelFormat, SetsTheDataTypeAndSize) {
  const FormatCase& c = GetParam();
  connected();
  write("AcquisitionFrameRate", 0);
  camera_->startAcquisition(std::nullopt);
  write("PixelFormat", std::string(c.format));  // while acquiring: the next frame follows
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  ASSERT_TRUE(receive(info, buffer));
  EXPECT_EQ(info.data_type, c.type);
  EXPECT_EQ(info.data_size, 256u * 192u * c.bytes);
  EXPECT_EQ(camera_->getBasicParams().bytes_per_pixel, c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatorPixelFormat,
                         testing::Values(FormatCase{"Mono8", dt::Byte, 1}, FormatCase{"Mono16", dt::UInt16, 2},
                                         FormatCase{"Mono32", dt::UInt32, 4}, FormatCase{"Float", dt::Float, 4}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.format); });

// startAcquisition(5) requests a count; state reads 1 while frames remain and 0 once all five are
// delivered, without a stop call.
TEST_F(EmulatorTest, CountedAcquisitionStopsByItself) {
  connected();
  write("AcquisitionFrameRate", 0);
  camera_->startAcquisition(5);
  EXPECT_EQ(camera_->getAcquisitionState().state, 1);
  EXPECT_EQ(camera_->getAcquisitionState().frames_requested, 5);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  std::vector<std::int64_t> ids;
  while (receive(info, buffer, 50)) ids.push_back(info.frame_id);
  // The loop ends at the first receive that gets nothing within 50 polls, so this also proves that
  // no sixth frame came.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(camera_->getAcquisitionState().state, 0);
  EXPECT_EQ(camera_->getAcquisitionState().frames_delivered, 5);
  EXPECT_EQ(camera_->readParameter("EventFrameCount").GetValue<int>(), 5);
  // Frame ids go on over the camera's life.
  camera_->startAcquisition(1);
  ASSERT_TRUE(receive(info, buffer));
  EXPECT_EQ(info.frame_id, 6);
  // A count of 0 must be refused. The lambda turns a thrown exception into its message and a
  // silent return into an empty string, so the check passes only if startAcquisition threw.
  EXPECT_NE(std::string([&] {
              try {
                camera_->startAcquisition(0);
              } catch (const std::exception& e) {
                return std::string(e.what());
              }
              return std::string();
            }()),
            "");
}

TEST_F(EmulatorTest, FramesFollowTheFrameRate) {
  connected();
  write("AcquisitionFrameRate", 1);  // one frame a second: the second is not due yet
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  // The first frame is due at once (on a loaded machine its drawing may outlast a poll).
  ASSERT_TRUE(receive(info, buffer));
  // Three polls are far shorter than the one-second interval, so a frame here would mean the rate
  // was ignored.
  EXPECT_FALSE(receive(info, buffer, 3));
  camera_->stopAcquisition();
  EXPECT_EQ(camera_->getAcquisitionState().state, 0);
  // After stopAcquisition no frame may arrive, even one that was already scheduled.
  EXPECT_FALSE(receive(info, buffer, 2));
}

// Checks that a rate change reschedules the pending frame from the new interval, instead of
// keeping the deadline set at the old rate.
TEST_F(EmulatorTest, RaisingTheFrameRateMovesTheNextFrameForward) {
  connected();
  write("AcquisitionFrameRate", 0.02);  // the second frame would be due in 50 s
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  // One poll is enough because the first frame of an acquisition is due at once.
  ASSERT_TRUE(receive(info, buffer, 1));
  EXPECT_FALSE(receive(info, buffer, 3));
  write("AcquisitionFrameRate", 30);
  // Polled for up to several seconds (a poll never blocks more than a few ms); at 30 Hz
  // the next frame is due within 34 ms of the change.
  EXPECT_TRUE(receive(info, buffer, 2000));
  camera_->stopAcquisition();
}

TEST_F(EmulatorTest, FrameInfoCarriesExposureTimestampAndMetadata) {
  connected();
  write("AcquisitionFrameRate", 0);
  write("ExposureTime", 1234.5);
  write("Gain", 3);
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo first;
  FrameInfo second;
  ASSERT_TRUE(receive(first, buffer));
  ASSERT_TRUE(receive(second, buffer));
  EXPECT_DOUBLE_EQ(first.expo_time, 1234.5);
  EXPECT_GT(first.timestamp, 1600000000ull * 1000000000ull);  // nanoseconds since the epoch
  EXPECT_GE(second.timestamp, first.timestamp);
  EXPECT_EQ(second.frame_id, first.frame_id + 1);
  ASSERT_EQ(first.metadata.count("Gain"), 1u);
  // Gain was written as the int 3 but must appear in the metadata as the double 3.0.
  EXPECT_EQ(first.metadata.at("Gain"), ParameterValue(3.0));
  EXPECT_EQ(first.metadata.count("DeviceTemperature"), 1u);
  // Read after frames were delivered, ChunkExposureTime reports their exposure as a float.
  EXPECT_FLOAT_EQ(camera_->readParameter("ChunkExposureTime").GetValue<float>(), 1234.5f);
}

// States whether two consecutive frames of this pattern are expected to differ.
struct PatternCase {
  const char* pattern;
  bool changes_between_frames;
};

class EmulatorPattern : public EmulatorTest, public testing::WithParamInterface<PatternCase> {};

// Both frames come from the same settings, so they have the same data_size. The min/max scan reads
// 16-bit words, which fits the default Mono16 format, and a spread above 1000 counts rules out a
// flat image.
TEST_P(EmulatorPattern, AnimatedPatternsChangeAndGradientIsStill) {
  const PatternCase& c = GetParam();
  connected();
  write("AcquisitionFrameRate", 0);
  write("TestPattern", std::string(c.pattern));
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> first = frameBuffer();
  std::vector<unsigned char> second = frameBuffer();
  FrameInfo info;
  ASSERT_TRUE(receive(info, first));
  ASSERT_TRUE(receive(info, second));
  const std::size_t size = info.data_size;
  EXPECT_EQ(std::memcmp(first.data(), second.data(), size) != 0, c.changes_between_frames);
  // Not a flat image.
  std::uint16_t low = 0xFFFF;
  std::uint16_t high = 0;
  for (std::size_t i = 0; i < size / 2; ++i) {
    std::uint16_t v;
    std::memcpy(&v, first.data() + 2 * i, 2);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GT(high - low, 1000) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatorPattern,
                         testing::Values(PatternCase{"StarField", true}, PatternCase{"Gradient", false},
                                         PatternCase{"Noise", true}),
                         [](const testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.pattern); });

// In a Mono16 frame pixel (x, y) starts at byte (y × width + x) × 2, so (128, 0) is at byte 256.
// The gradient is checked along the first row at its start, middle and end, and down the first
// column.
TEST_F(EmulatorTest, GradientRisesAlongRowsAndColumns) {
  connected();
  write("TestPattern", std::string("Gradient"));
  camera_->startAcquisition(1);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  ASSERT_TRUE(receive(info, buffer));
  auto at = [&](int x, int y) {
    std::uint16_t v;
    std::memcpy(&v, buffer.data() + (static_cast<std::size_t>(y) * info.width + x) * 2, 2);
    return v;
  };
  EXPECT_LT(at(0, 0), at(128, 0));
  EXPECT_LT(at(128, 0), at(255, 0));
  EXPECT_LT(at(0, 0), at(0, 191));
}

// One frame of 256 × 192 × 2 = 98304 bytes cannot fit 1000 bytes, so receive must throw
// runtime_error with exactly this text; if it returns instead, ADD_FAILURE records the miss.
TEST_F(EmulatorTest, FrameLargerThanTheBufferIsAnError) {
  connected();
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer(1000);
  FrameInfo info;
  try {
    receive(info, buffer);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Emulator: a frame of 98304 bytes does not fit the buffer of 1000 bytes");
  }
}

// Disconnecting while acquiring must also stop acquisition; after a reconnect a fresh start
// delivers frames again.
TEST_F(EmulatorTest, DisconnectStopsAcquisitionAndReconnectWorks) {
  connected();
  write("AcquisitionFrameRate", 0);
  camera_->startAcquisition(std::nullopt);
  camera_->disconnect();
  EXPECT_EQ(camera_->getAcquisitionState().state, 0);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  EXPECT_FALSE(receive(info, buffer, 2));
  camera_->connect();
  camera_->startAcquisition(std::nullopt);
  EXPECT_TRUE(receive(info, buffer));
}

// ------------------------------------------------------------- fault injection

TEST_F(EmulatorTest, FaultsAreOffByDefault) {
  // Empty properties set no fault key, so the connect succeeds.
  connected({});
  EXPECT_TRUE(camera_->isConnected());
}

// load without connecting, so the injected failure hits the explicit connect call, which must
// throw and leave the camera disconnected.
TEST_F(EmulatorTest, InjectedConnectFailure) {
  Properties properties = smallSensor();
  properties["fail_connect"] = std::string("true");
  load(properties);
  EXPECT_THROW(camera_->connect(), std::runtime_error);
  EXPECT_FALSE(camera_->isConnected());
}

TEST_F(EmulatorTest, InjectedReceiveFailureAfterNFrames) {
  Properties properties = smallSensor();
  properties["fail_receive_after"] = std::string("3");
  connected(properties);
  write("AcquisitionFrameRate", 0);
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  // fail_receive_after 3 lets exactly three frames through, and the fourth receive must throw with
  // text that names the count.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(receive(info, buffer));
  try {
    receive(info, buffer);
    ADD_FAILURE() << "no error after 3 frames";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("after 3 frames"), std::string::npos) << e.what();
  }
  // A new acquisition starts counting again.
  camera_->startAcquisition(std::nullopt);
  EXPECT_TRUE(receive(info, buffer));
}

// A 5 ms delay on each read must still yield full answers; scan still lists all 17 features.
TEST_F(EmulatorTest, InjectedSlowReadsStillAnswer) {
  Properties properties = smallSensor();
  properties["read_delay_ms"] = 5;
  connected(properties);
  EXPECT_EQ(camera_->readParameter("Width").GetValue<int>(), 256);
  EXPECT_EQ(camera_->readParameters({"Width", "Height"}).size(), 2u);
  EXPECT_EQ(camera_->scan().size(), 17u);
}

// ------------------------------------------------------------- concurrency

TEST_F(EmulatorTest, ConcurrentFramesWritesAndReadsStayConsistent) {
  connected();
  write("AcquisitionFrameRate", 0);
  camera_->startAcquisition(std::nullopt);
  // The workers increment these atomics while the main thread reads them, and they poll running to
  // know when to stop.
  std::atomic<bool> running{true};
  std::atomic<int> frames{0};
  std::atomic<int> inconsistent{0};

  std::thread capture([&] {
    std::vector<unsigned char> buffer = frameBuffer();
    vistar::common::FrameBufferView view{buffer.data(), buffer.size()};
    while (running) {
      FrameInfo info;
      bool received = false;
      // receiveFrame is called directly with the buffer's capacity; received stays false when no
      // frame is ready, and the loop then tries again.
      camera_->receiveFrame(received, buffer.size(), view, info);
      if (!received) continue;
      ++frames;
      // A frame whose size disagrees with its own width, height and type would mix settings from
      // before and after a write; Mono8 at binned Width 50, for example, must give 50 × 192 × 1 =
      // 9600 bytes.
      if (info.data_size != static_cast<std::uint64_t>(info.width) * info.height * bytesOf(info.data_type))
        ++inconsistent;
    }
  });
  std::thread reader([&] {
    while (running) {
      camera_->scan();
      camera_->getBasicParams();
      camera_->getAcquisitionState();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The writes change the format, the binning, the width and the pattern. Un-binning turns the
  // binned Width 50 back into 100 before the full 256 is written, and each round ends on Mono16 at
  // full width.
  const std::vector<std::pair<const char*, ParameterValue>> writes = {
      {"PixelFormat", std::string("Mono8")}, {"BinningHorizontal", 2}, {"Width", 50},
      {"PixelFormat", std::string("Float")}, {"BinningHorizontal", 1}, {"TestPattern", std::string("Noise")},
      {"Width", 256},                        {"PixelFormat", std::string("Mono16")}};
  int frames_after_every_write = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, value] : writes) {
      write(name, value);
      // Let at least one frame of the new settings through.
      const int seen = frames.load();
      // Waits up to 5000 × 200 µs, about one second, for the frame counter to pass the value seen
      // right after the write.
      for (int wait = 0; wait < 5000 && frames.load() == seen; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (frames.load() > seen) ++frames_after_every_write;
    }
  }
  running = false;
  capture.join();
  reader.join();
  // Each of the 3 × 8 = 24 writes must be followed by at least one frame.
  EXPECT_EQ(frames_after_every_write, 3 * static_cast<int>(writes.size()));
  EXPECT_EQ(inconsistent.load(), 0);
}
