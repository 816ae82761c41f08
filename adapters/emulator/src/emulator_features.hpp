#pragma once
// The emulated camera's features under their GenICam names: current values, metadata,
// and the rules for writing them. Not thread-safe: the adapter serialises access.

#include <cstdint>
#include <string>
#include <vector>

#include "vistar/common/camera_adapter.hpp"
#include "vistar/common/parameter.hpp"

namespace vistar::emulator {

enum class PixelFormat { Mono8, Mono16, Mono32, Float };
enum class TestPattern { StarField, Gradient, Noise };

const std::vector<std::string>& pixelFormatNames();
const std::vector<std::string>& testPatternNames();
nubra::fnd::DataType pixelDataType(PixelFormat format);
std::size_t bytesPerPixel(PixelFormat format);

// The region of interest, in binned pixels, and the binning.
struct Roi {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::int32_t bin_x = 1;
  std::int32_t bin_y = 1;
};

// Everything the precomputed frames depend on; the region of interest is cut from
// them when a frame is delivered and is not part of it. Exposure and gain count only for
// the star field (the other test patterns ignore them and hold 0).
struct RenderKey {
  std::int32_t sensor_width = 0;
  std::int32_t sensor_height = 0;
  std::int32_t bin_x = 1;
  std::int32_t bin_y = 1;
  PixelFormat format = PixelFormat::Mono16;
  TestPattern pattern = TestPattern::StarField;
  double exposure_us = 0.0;
  double gain_db = 0.0;
  bool operator==(const RenderKey& other) const;
  bool operator!=(const RenderKey& other) const { return !(*this == other); }
};

// Values that change by themselves, supplied by the adapter when features are read.
struct LiveReadings {
  double temperature = 0.0;          // degrees Celsius
  double last_exposure_us = 0.0;     // exposure of the last delivered frame
  std::int64_t frames_delivered = 0;  // over the camera's life
};

class EmulatorFeatures {
 public:
  static constexpr std::int32_t kDefaultSensorSize = 2048;
  static constexpr std::int32_t kMinSensorSize = 16;
  static constexpr std::int32_t kMaxSensorSize = 8192;
  static constexpr std::int32_t kMaxBinning = 4;
  static constexpr const char* kModelName = "Vistar Emulator";

  EmulatorFeatures();

  // Changes the sensor size and resets every feature to its power-up value.
  void setSensorSize(std::int32_t width, std::int32_t height);
  // Every feature back to its power-up value, for the current sensor.
  void resetToDefaults();

  // Feature names in presentation order.
  static const std::vector<std::string>& names();

  // One feature with its value and metadata. Throws for an unknown name.
  common::Parameter read(const std::string& name, const LiveReadings& live) const;

  // Writes one feature, accepting an int, a floating-point number, a number as text, or
  // an entry name for an enumeration. Throws std::runtime_error for an unknown or
  // read-only feature ("access-denied") or a value that does not fit.
  void write(const common::Parameter& parameter);

  double exposureUs() const { return exposure_us_; }
  double frameRate() const { return frame_rate_; }
  double gainDb() const { return gain_db_; }
  PixelFormat pixelFormat() const { return format_; }
  TestPattern testPattern() const { return pattern_; }
  const Roi& roi() const { return roi_; }
  std::int32_t sensorWidth() const { return sensor_width_; }
  std::int32_t sensorHeight() const { return sensor_height_; }
  RenderKey renderKey() const;
  std::uint64_t payloadSize() const;
  common::BasicParams basicParams() const;

 private:
  std::int32_t binnedWidth() const { return sensor_width_ / roi_.bin_x; }
  std::int32_t binnedHeight() const { return sensor_height_ / roi_.bin_y; }
  void writeBinning(bool horizontal, std::int32_t binning);

  std::int32_t sensor_width_ = kDefaultSensorSize;
  std::int32_t sensor_height_ = kDefaultSensorSize;
  double exposure_us_ = 0.0;
  double frame_rate_ = 0.0;
  double gain_db_ = 0.0;
  PixelFormat format_ = PixelFormat::Mono16;
  TestPattern pattern_ = TestPattern::StarField;
  Roi roi_;
};

}  // namespace vistar::emulator
