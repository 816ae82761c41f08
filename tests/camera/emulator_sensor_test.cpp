// The emulator's star field responds like a sensor: the signal grows with the exposure,
// the gain and the binning, the noise follows the photon transfer curve (variance =
// gain x signal + read noise), the dark signal grows with the temperature, and pixels
// clip at their type's maximum.

#include <cmath>
#include <cstring>
#include <limits>

#include "emulator_fixture.hpp"

using vistar::common::FrameInfo;
using vistar::test::EmulatorTest;

namespace {

// The emulator's documented sensor figures.
constexpr double kBias = 100.0;             // counts
constexpr double kReadNoiseElectrons = 3.0;  // one read per delivered pixel
constexpr double kFullScale = 65535.0;

double gainFactor(double db) { return std::pow(10.0, db / 20.0); }

std::vector<double> samples(const std::vector<unsigned char>& buffer, const FrameInfo& info) {
  std::vector<double> values(static_cast<std::size_t>(info.width) * info.height);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint16_t v;
    std::memcpy(&v, buffer.data() + 2 * i, 2);
    values[i] = v;
  }
  return values;
}

// Mean signal above the bias and noise variance of two frames that show the same part
// of the scene with independent noise, over the pixels clipped in neither.
struct PairStatistics {
  double signal = 0.0;
  double variance = 0.0;
  std::size_t pixels = 0;
};

PairStatistics pairStatistics(const std::vector<double>& a, const std::vector<double>& b) {
  PairStatistics s;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] >= kFullScale || b[i] >= kFullScale) continue;
    s.signal += (a[i] + b[i]) / 2.0 - kBias;
    s.variance += (a[i] - b[i]) * (a[i] - b[i]) / 2.0;
    ++s.pixels;
  }
  s.signal /= static_cast<double>(s.pixels);
  s.variance /= static_cast<double>(s.pixels);
  return s;
}

class EmulatorSensorTest : public EmulatorTest {
 protected:
  // Frames 0 and 64 of a new emulator: the scene moves along a circle of 64 frames, so
  // both show it at the same place, with different noise.
  std::pair<std::vector<double>, std::vector<double>> samePlacePair(
      const std::vector<std::pair<const char*, vistar::common::ParameterValue>>& writes,
      Properties properties = smallSensor()) {
    connected(properties);
    write("AcquisitionFrameRate", 0);
    for (const auto& [name, value] : writes) write(name, value);
    camera_->startAcquisition(65);
    std::vector<unsigned char> buffer = frameBuffer();
    FrameInfo info;
    std::vector<double> first;
    for (int frame = 0; frame <= 64; ++frame) {
      if (!receive(info, buffer)) throw std::runtime_error("no frame from the emulator");
      if (frame == 0) first = samples(buffer, info);
    }
    return {first, samples(buffer, info)};
  }
};

struct ResponseCase {
  const char* label;
  double exposure_us;
  double gain_db;
  int binning;
  double signal_ratio;  // against 10 ms at 0 dB without binning
};

class EmulatorResponse : public EmulatorSensorTest, public testing::WithParamInterface<ResponseCase> {};

TEST_P(EmulatorResponse, SignalScalesAndNoiseFollowsThePhotonTransferCurve) {
  const ResponseCase& c = GetParam();
  const auto reference = samePlacePair({{"ExposureTime", 10000.0}});
  const PairStatistics ref = pairStatistics(reference.first, reference.second);
  ASSERT_GT(ref.signal, 1000.0);  // the sky alone is a few per cent of the full scale

  std::vector<std::pair<const char*, vistar::common::ParameterValue>> writes = {
      {"ExposureTime", c.exposure_us}, {"Gain", c.gain_db}};
  if (c.binning > 1) {
    writes.emplace_back("BinningHorizontal", c.binning);
    writes.emplace_back("BinningVertical", c.binning);
  }
  const auto pair = samePlacePair(writes);
  const PairStatistics s = pairStatistics(pair.first, pair.second);
  EXPECT_GT(s.pixels, pair.first.size() * 9 / 10) << "most pixels unclipped";
  EXPECT_NEAR(s.signal / ref.signal, c.signal_ratio, 0.03 * c.signal_ratio) << c.label;

  // Shot noise: variance in counts = gain x signal; read noise adds (gain x 3 e-)^2.
  const double gain = gainFactor(c.gain_db);
  const double expected_variance = gain * s.signal + std::pow(gain * kReadNoiseElectrons, 2);
  EXPECT_NEAR(s.variance, expected_variance, 0.05 * expected_variance) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorResponse,
    testing::Values(ResponseCase{"Reference", 10000, 0, 1, 1.0}, ResponseCase{"HalfExposure", 5000, 0, 1, 0.5},
                    ResponseCase{"ShortExposure20dB", 1000, 20, 1, 1.0},
                    ResponseCase{"Gain6dB", 2000, 6, 1, 0.2 * gainFactor(6)},
                    // Binning sums four sensor pixels, read once.
                    ResponseCase{"Binning2x2", 2500, 0, 2, 1.0}),
    [](const testing::TestParamInfo<ResponseCase>& info) { return std::string(info.param.label); });

TEST_F(EmulatorSensorTest, DarkSignalGrowsWithTheTemperature) {
  // The dark current doubles every 6 degrees: 50 e-/s per pixel at 25 C.
  const double exposure_s = 0.1;
  auto darkRate = [](double celsius) { return 50.0 * std::pow(2.0, (celsius - 25.0) / 6.0); };
  std::vector<double> cool;
  std::vector<double> warm;
  double cool_reading = 0.0;
  double warm_reading = 0.0;
  for (double celsius : {10.0, 46.0}) {
    Properties properties = smallSensor();
    properties["ambient_temperature"] = celsius;
    auto pair = samePlacePair({{"ExposureTime", exposure_s * 1e6}}, properties);
    (celsius < 20 ? cool : warm) = pair.first;
    (celsius < 20 ? cool_reading : warm_reading) = camera_->readParameter("DeviceTemperature").GetValue<float>();
  }
  EXPECT_NEAR(cool_reading, 10.0, 0.5);
  EXPECT_NEAR(warm_reading, 46.0, 0.5);
  double difference = 0.0;
  std::size_t pixels = 0;
  for (std::size_t i = 0; i < cool.size(); ++i) {
    if (cool[i] >= kFullScale || warm[i] >= kFullScale) continue;
    difference += warm[i] - cool[i];
    ++pixels;
  }
  const double expected = (darkRate(46.0) - darkRate(10.0)) * exposure_s;  // about 56 counts at 0 dB
  EXPECT_NEAR(difference / static_cast<double>(pixels), expected, 0.1 * expected);
}

TEST_F(EmulatorSensorTest, ExposureChangedWhileAcquiringReachesTheNextFrame) {
  connected();
  write("AcquisitionFrameRate", 0);
  camera_->startAcquisition(std::nullopt);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  auto meanOfNextFrame = [&] {
    if (!receive(info, buffer)) throw std::runtime_error("no frame from the emulator");
    double sum = 0.0;
    for (double v : samples(buffer, info)) sum += v;
    return sum / (static_cast<double>(info.width) * info.height);
  };
  const double before = meanOfNextFrame();
  write("ExposureTime", 2500.0);  // a quarter of the default 10 ms
  const double after = meanOfNextFrame();
  EXPECT_NEAR((after - kBias) / (before - kBias), 0.25, 0.02);
}

// Pixels clip at the type's maximum; the gain saturates the sky.
struct ClipCase {
  const char* format;
  std::size_t bytes;
  double maximum;
};

class EmulatorClipping : public EmulatorSensorTest, public testing::WithParamInterface<ClipCase> {};

TEST_P(EmulatorClipping, HighGainClipsAtTheTypesMaximum) {
  const ClipCase& c = GetParam();
  connected();
  write("PixelFormat", std::string(c.format));
  write("Gain", 40.0);
  write("ExposureTime", 100000.0);
  camera_->startAcquisition(1);
  std::vector<unsigned char> buffer = frameBuffer();
  FrameInfo info;
  ASSERT_TRUE(receive(info, buffer));
  double highest = 0.0;
  std::size_t at_maximum = 0;
  const std::size_t pixels = static_cast<std::size_t>(info.width) * info.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    double v = 0.0;
    const unsigned char* p = buffer.data() + i * c.bytes;
    if (c.bytes == 1) v = *p;
    if (c.bytes == 2) v = [&] { std::uint16_t x; std::memcpy(&x, p, 2); return x; }();
    if (c.bytes == 4 && std::string(c.format) == "Mono32") v = [&] { std::uint32_t x; std::memcpy(&x, p, 4); return x; }();
    if (c.bytes == 4 && std::string(c.format) == "Float") v = [&] { float x; std::memcpy(&x, p, 4); return x; }();
    highest = std::max(highest, v);
    if (v == c.maximum) ++at_maximum;
  }
  EXPECT_EQ(highest, c.maximum) << c.format;
  EXPECT_EQ(at_maximum, pixels) << c.format << ": every pixel saturated";
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulatorClipping,
                         testing::Values(ClipCase{"Mono8", 1, 255.0}, ClipCase{"Mono16", 2, 65535.0},
                                         ClipCase{"Mono32", 4, 4294967295.0},
                                         // Float carries the counts of the 16-bit scale.
                                         ClipCase{"Float", 4, 65535.0}),
                         [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.format); });

}  // namespace
