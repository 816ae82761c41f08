/*
 * Holds the emulated camera's feature values and turns each one into a Parameter carrying its
 * unit, range and writability, then checks writes against those same ranges. read() picks a
 * feature by its GenICam name. The limits for the region of interest are worked out from the
 * current binning and the other region fields, so Width's maximum shrinks as OffsetX grows.
 * write() refuses read-only names first, then converts the value through the feature_value helpers
 * and throws std::runtime_error before storing anything that does not fit. renderKey, payloadSize
 * and basicParams derive the rendering key and frame geometry from the current values.
 */
#include "emulator_features.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "feature_value.hpp"

namespace vistar::emulator {

namespace dt = nubra::fnd::datatype;
using common::Parameter;

namespace {

// Exposure is in microseconds: the default is 10 ms and the accepted range runs from 10 us to 60
// s.
constexpr double kDefaultExposureUs = 10000.0;
constexpr double kMinExposureUs = 10.0;
constexpr double kMaxExposureUs = 60.0e6;
constexpr double kDefaultFrameRate = 10.0;
// A rate of 0 is accepted by both read's range and write's check.
constexpr double kMaxFrameRate = 10000.0;  // 0 means unlimited
constexpr double kMaxGainDb = 48.0;

// Fills in the metadata shared by every feature: camera_name repeats the parameter's own name, and
// every feature is readable.
Parameter described(Parameter parameter, const std::string& unit, const std::string& description,
                    bool writable) {
  common::ParameterMetadata& meta = parameter.GetMetadata();
  meta.camera_name = parameter.GetName();
  meta.unit = unit;
  meta.description = description;
  meta.readable = true;
  meta.writable = writable;
  return parameter;
}

// The value is carried as Int32, while min and max go into the metadata as doubles with a step of
// 1.
Parameter integerFeature(const std::string& name, std::int64_t value, std::int64_t min, std::int64_t max,
                         const std::string& unit, const std::string& description, bool writable) {
  Parameter parameter = described(Parameter(name, static_cast<int>(value), dt::Int32), unit, description, writable);
  parameter.GetMetadata().min = static_cast<double>(min);
  parameter.GetMetadata().max = static_cast<double>(max);
  parameter.GetMetadata().increment = 1.0;
  return parameter;
}

// The value is carried in single precision, while min and max stay doubles; unlike integer
// features, no increment is set.
Parameter floatFeature(const std::string& name, double value, double min, double max, const std::string& unit,
                       const std::string& description, bool writable) {
  Parameter parameter =
      described(Parameter(name, static_cast<float>(value), dt::Float), unit, description, writable);
  parameter.GetMetadata().min = min;
  parameter.GetMetadata().max = max;
  return parameter;
}

// entries.at throws std::out_of_range for an index past the list; the whole list is published as
// the allowed values, and enumeration features are always writable.
Parameter enumFeature(const std::string& name, const std::vector<std::string>& entries, std::size_t index,
                      const std::string& description) {
  Parameter parameter = described(Parameter(name, entries.at(index), dt::String), "", description, true);
  parameter.GetMetadata().allowed = entries;
  return parameter;
}

// Text features built here are always read-only.
Parameter stringFeature(const std::string& name, const std::string& value, const std::string& description) {
  return described(Parameter(name, value, dt::String), "", description, false);
}

// Both bounds are inclusive, and the message names the feature and both limits.
void requireRange(const std::string& feature, double value, double min, double max) {
  if (value < min || value > max)
    throw std::runtime_error(fmt::format("{}: {} is out of range [{}, {}]", feature, value, min, max));
}

// Goes through toInteger, so 12, 12.0 and "12" are all accepted but 12.5 is not. The range is
// checked in 64 bits before narrowing, so the cast to 32 bits stays within the given bounds.
std::int32_t integerInRange(const Parameter& parameter, std::int64_t min, std::int64_t max) {
  const std::int64_t value = toInteger(parameter.GetName(), parameter.value);
  if (value < min || value > max)
    throw std::runtime_error(
        fmt::format("{}: {} is out of range [{}, {}]", parameter.GetName(), value, min, max));
  return static_cast<std::int32_t>(value);
}

// write() refuses these names with "access-denied" before trying any conversion; the list has to
// stay in step with the features read() marks as not writable.
bool isReadOnly(const std::string& name) {
  static const std::vector<std::string> kReadOnly = {"SensorWidth",       "SensorHeight",
                                                     "DeviceModelName",   "DeviceTemperature",
                                                     "ChunkExposureTime", "EventFrameCount"};
  return std::find(kReadOnly.begin(), kReadOnly.end(), name) != kReadOnly.end();
}

}  // namespace

// The order must match the PixelFormat enumerators, because read and write convert between list
// index and enum value with static_cast.
const std::vector<std::string>& pixelFormatNames() {
  static const std::vector<std::string> kNames = {"Mono8", "Mono16", "Mono32", "Float"};
  return kNames;
}

// The order must match the TestPattern enumerators, for the same index-to-enum casts.
const std::vector<std::string>& testPatternNames() {
  static const std::vector<std::string> kNames = {"StarField", "Gradient", "Noise"};
  return kNames;
}

// The return after the switch gives the Mono16 type for a value outside the enumerators.
nubra::fnd::DataType pixelDataType(PixelFormat format) {
  switch (format) {
    case PixelFormat::Mono8: return dt::Byte;
    case PixelFormat::Mono16: return dt::UInt16;
    case PixelFormat::Mono32: return dt::UInt32;
    case PixelFormat::Float: return dt::Float;
  }
  return dt::UInt16;
}

// Mono32 and Float both take 4 bytes; a value outside the enumerators falls back to 2.
std::size_t bytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Mono8: return 1;
    case PixelFormat::Mono16: return 2;
    case PixelFormat::Mono32:
    case PixelFormat::Float: return 4;
  }
  return 2;
}

// Exposure and gain are compared as exact doubles, so any difference at all makes two keys
// unequal.
bool RenderKey::operator==(const RenderKey& other) const {
  return sensor_width == other.sensor_width && sensor_height == other.sensor_height && bin_x == other.bin_x &&
         bin_y == other.bin_y && format == other.format && pattern == other.pattern &&
         exposure_us == other.exposure_us && gain_db == other.gain_db;
}

// Starts the default-sized sensor at its power-up values.
EmulatorFeatures::EmulatorFeatures() { resetToDefaults(); }

// Both sizes are checked before either is stored, so a bad height leaves the old size intact.
// Everything is then reset, because the old region may not fit the new sensor.
void EmulatorFeatures::setSensorSize(std::int32_t width, std::int32_t height) {
  requireRange("sensor_width", width, kMinSensorSize, kMaxSensorSize);
  requireRange("sensor_height", height, kMinSensorSize, kMaxSensorSize);
  sensor_width_ = width;
  sensor_height_ = height;
  resetToDefaults();
}

// The region covers the whole sensor, unbinned, at offset 0.
void EmulatorFeatures::resetToDefaults() {
  exposure_us_ = kDefaultExposureUs;
  frame_rate_ = kDefaultFrameRate;
  gain_db_ = 0.0;
  format_ = PixelFormat::Mono16;
  pattern_ = TestPattern::StarField;
  roi_ = Roi{sensor_width_, sensor_height_, 0, 0, 1, 1};
}

// Every name here is one that read() accepts.
const std::vector<std::string>& EmulatorFeatures::names() {
  static const std::vector<std::string> kNames = {
      "ExposureTime", "AcquisitionFrameRate", "Width", "Height", "OffsetX", "OffsetY",
      "BinningHorizontal", "BinningVertical", "PixelFormat", "Gain", "TestPattern",
      "SensorWidth", "SensorHeight", "DeviceModelName", "DeviceTemperature",
      "ChunkExposureTime", "EventFrameCount"};
  return kNames;
}

// Region limits come from the current state. For example, with a 2048 sensor, a binning of 2 and
// OffsetX at 100, Width reads with a maximum of 1024 - 100 = 924.
Parameter EmulatorFeatures::read(const std::string& name, const LiveReadings& live) const {
  if (name == "ExposureTime")
    return floatFeature(name, exposure_us_, kMinExposureUs, kMaxExposureUs, "us", "Exposure time of each frame", true);
  if (name == "AcquisitionFrameRate")
    return floatFeature(name, frame_rate_, 0.0, kMaxFrameRate, "Hz",
                        "Frames per second; 0 delivers frames as fast as they are asked for", true);
  if (name == "Width")
    return integerFeature(name, roi_.width, 1, binnedWidth() - roi_.offset_x, "px",
                          "Width of the region of interest, in binned pixels", true);
  if (name == "Height")
    return integerFeature(name, roi_.height, 1, binnedHeight() - roi_.offset_y, "px",
                          "Height of the region of interest, in binned pixels", true);
  if (name == "OffsetX")
    return integerFeature(name, roi_.offset_x, 0, binnedWidth() - roi_.width, "px",
                          "Horizontal offset of the region of interest, in binned pixels", true);
  if (name == "OffsetY")
    return integerFeature(name, roi_.offset_y, 0, binnedHeight() - roi_.height, "px",
                          "Vertical offset of the region of interest, in binned pixels", true);
  if (name == "BinningHorizontal")
    return integerFeature(name, roi_.bin_x, 1, kMaxBinning, "", "Sensor pixels combined horizontally", true);
  if (name == "BinningVertical")
    return integerFeature(name, roi_.bin_y, 1, kMaxBinning, "", "Sensor pixels combined vertically", true);
  if (name == "PixelFormat")
    return enumFeature(name, pixelFormatNames(), static_cast<std::size_t>(format_), "Format of the delivered pixels");
  if (name == "Gain") return floatFeature(name, gain_db_, 0.0, kMaxGainDb, "dB", "Analog gain", true);
  if (name == "TestPattern")
    return enumFeature(name, testPatternNames(), static_cast<std::size_t>(pattern_), "Image the camera produces");
  // Setting min and max equal to the value shows that the size is fixed.
  if (name == "SensorWidth")
    return integerFeature(name, sensor_width_, sensor_width_, sensor_width_, "px", "Width of the sensor", false);
  if (name == "SensorHeight")
    return integerFeature(name, sensor_height_, sensor_height_, sensor_height_, "px", "Height of the sensor", false);
  if (name == "DeviceModelName") return stringFeature(name, kModelName, "Model of the camera");
  // The temperature and the two values after it come from the caller's LiveReadings, not from this
  // object.
  if (name == "DeviceTemperature")
    return floatFeature(name, live.temperature, -40.0, 100.0, "C", "Sensor temperature", false);
  if (name == "ChunkExposureTime")
    return floatFeature(name, live.last_exposure_us, 0.0, kMaxExposureUs, "us",
                        "Exposure time of the last delivered frame", false);
  // The maximum is the largest 32-bit signed integer.
  if (name == "EventFrameCount")
    return integerFeature(name, live.frames_delivered, 0, 2147483647, "",
                          "Frames delivered since the camera was created", false);
  throw std::runtime_error(fmt::format("Unknown parameter '{}'", name));
}

// Each region check uses the other field's current value. On a 2048-wide sensor with Width 2048,
// writing OffsetX 10 fails because its maximum is 0. Width has to be reduced first, for example to
// 2038.
void EmulatorFeatures::write(const Parameter& parameter) {
  const std::string& name = parameter.GetName();
  if (isReadOnly(name)) throw std::runtime_error(fmt::format("access-denied: {} is read-only", name));

  if (name == "ExposureTime") {
    const double value = toNumber(name, parameter.value);
    requireRange(name, value, kMinExposureUs, kMaxExposureUs);
    exposure_us_ = value;
  } else if (name == "AcquisitionFrameRate") {
    const double value = toNumber(name, parameter.value);
    requireRange(name, value, 0.0, kMaxFrameRate);
    frame_rate_ = value;
  } else if (name == "Gain") {
    const double value = toNumber(name, parameter.value);
    requireRange(name, value, 0.0, kMaxGainDb);
    gain_db_ = value;
  } else if (name == "Width") {
    roi_.width = integerInRange(parameter, 1, binnedWidth() - roi_.offset_x);
  } else if (name == "Height") {
    roi_.height = integerInRange(parameter, 1, binnedHeight() - roi_.offset_y);
  } else if (name == "OffsetX") {
    roi_.offset_x = integerInRange(parameter, 0, binnedWidth() - roi_.width);
  } else if (name == "OffsetY") {
    roi_.offset_y = integerInRange(parameter, 0, binnedHeight() - roi_.height);
  } else if (name == "BinningHorizontal") {
    // The binning is checked against 1..kMaxBinning before writeBinning rescales the region.
    writeBinning(true, integerInRange(parameter, 1, kMaxBinning));
  } else if (name == "BinningVertical") {
    writeBinning(false, integerInRange(parameter, 1, kMaxBinning));
  } else if (name == "PixelFormat") {
    // toEntryIndex accepts either an entry name or its index.
    format_ = static_cast<PixelFormat>(toEntryIndex(name, parameter.value, pixelFormatNames()));
  } else if (name == "TestPattern") {
    pattern_ = static_cast<TestPattern>(toEntryIndex(name, parameter.value, testPatternNames()));
  } else {
    throw std::runtime_error(fmt::format("Unknown parameter '{}'", name));
  }
}

// The region of interest keeps covering the same part of the sensor as far as the new
// binning allows, and is clipped to the binned sensor.
void EmulatorFeatures::writeBinning(bool horizontal, std::int32_t binning) {
  // References to the chosen axis's fields let one body serve both axes.
  std::int32_t& bin = horizontal ? roi_.bin_x : roi_.bin_y;
  std::int32_t& size = horizontal ? roi_.width : roi_.height;
  std::int32_t& offset = horizontal ? roi_.offset_x : roi_.offset_y;
  const std::int32_t sensor = horizontal ? sensor_width_ : sensor_height_;
  const std::int32_t old_bin = bin;
  bin = binning;
  // Integer division drops any remainder: a 2050-wide sensor at binning 4 gives 512 binned pixels.
  const std::int32_t binned = sensor / bin;
  // The region is rescaled to the new binning. On a 2048 sensor, going from Width 1000 at binning
  // 1 to binning 4 gives 1000 * 1 / 4 = 250, clamped to [1, 512]; going from 512 at binning 4 back
  // to binning 1 gives 2048.
  size = std::clamp(size * old_bin / bin, 1, binned);
  // The offset is clamped after the size, so it always leaves room for the clamped size. For
  // example, 100 becomes 25 and is clamped to [0, 512 - 250].
  offset = std::clamp(offset * old_bin / bin, 0, binned - size);
}

// For Gradient and Noise, exposure and gain are set to 0, so changing them leaves the key equal.
RenderKey EmulatorFeatures::renderKey() const {
  const bool sensor_image = pattern_ == TestPattern::StarField;
  return RenderKey{sensor_width_,          sensor_height_, roi_.bin_x, roi_.bin_y, format_, pattern_,
                   sensor_image ? exposure_us_ : 0.0, sensor_image ? gain_db_ : 0.0};
}

// The product is taken in 64 bits; for example, 2048 x 2048 in Mono16 gives 8,388,608 bytes.
std::uint64_t EmulatorFeatures::payloadSize() const {
  return static_cast<std::uint64_t>(roi_.width) * static_cast<std::uint64_t>(roi_.height) * bytesPerPixel(format_);
}

common::BasicParams EmulatorFeatures::basicParams() const {
  common::BasicParams basic;
  // BasicParams holds exposure in seconds, so 10000 us becomes 0.01.
  basic.expo_time = exposure_us_ * 1e-6;
  basic.frame_rate = frame_rate_;
  basic.width = roi_.width;
  basic.height = roi_.height;
  basic.offset_x = roi_.offset_x;
  basic.offset_y = roi_.offset_y;
  basic.bin_x = roi_.bin_x;
  basic.bin_y = roi_.bin_y;
  basic.sensor_width = static_cast<std::uint32_t>(sensor_width_);
  basic.sensor_height = static_cast<std::uint32_t>(sensor_height_);
  basic.bytes_per_pixel = static_cast<std::uint8_t>(bytesPerPixel(format_));
  basic.payload_size = payloadSize();
  // These are the feature names that hold each of the basic values above.
  basic.names = common::BasicParamNames{"ExposureTime", "AcquisitionFrameRate", "Width", "Height",
                                        "OffsetX", "OffsetY", "BinningHorizontal", "BinningVertical"};
  return basic;
}

}  // namespace vistar::emulator
