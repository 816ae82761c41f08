// A tiny camera for the package test: 64 x 48 pixels of 16 bits, a ramp that moves one
// column per frame, paced by its frame rate; an exposure time, a frame rate, a test
// pattern and its read-only size as parameters.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vistar/common/camera_adapter.hpp"

namespace {

using vistar::common::Parameter;
using vistar::common::ParameterValue;
namespace datatype = nubra::fnd::datatype;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 64;
constexpr std::int32_t kHeight = 48;

// camera_name is set to the same name; callers add min, max or allowed values afterwards.
Parameter described(const std::string& name, const ParameterValue& value, nubra::fnd::DataType type,
                    const std::string& unit, bool writable) {
  Parameter parameter(name, value, type);
  auto& metadata = parameter.GetMetadata();
  metadata.camera_name = name;
  metadata.unit = unit;
  metadata.writable = writable;
  return parameter;
}

class TinyCamera : public vistar::common::CameraAdapter {
 public:
  // Returns every parameter keyed by name with its current value; connecting does not start
  // acquisition.
  std::map<std::string, Parameter> connect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    std::map<std::string, Parameter> parameters;
    for (const Parameter& parameter : describeAll()) parameters[parameter.name] = parameter;
    return parameters;
  }

  void disconnect() override {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    // Clearing acquiring_ as well makes receiveFrame stop producing frames right after a
    // disconnect.
    acquiring_ = false;
  }

  bool isConnected() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
  }

  std::string getProtocol() const override { return "Tiny"; }

  vistar::common::BasicParams getBasicParams() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    vistar::common::BasicParams basic;
    // Stored in microseconds, reported here in seconds: the default 1000 us gives 0.001.
    basic.expo_time = exposure_us_ * 1e-6;
    basic.frame_rate = frame_rate_;
    basic.width = basic.sensor_width = kWidth;
    basic.height = basic.sensor_height = kHeight;
    basic.bytes_per_pixel = 2;
    // 64 * 48 * 2 = 6144 bytes, the same count receiveFrame copies.
    basic.payload_size = kWidth * kHeight * 2;
    basic.names = {"ExposureTime", "AcquisitionFrameRate", "Width", "Height", "", "", "", ""};
    return basic;
  }

  // The receive configuration is ignored; there is nothing to set up.
  void initialise(const vistar::common::ReceiveCfg&) override {}

  // Called repeatedly by its caller: each call either fills buffer and info and sets received, or
  // sleeps briefly and returns with received false, so a polling loop does not spin.
  void receiveFrame(bool& received, std::size_t capacity, vistar::common::FrameBufferView& buffer,
                    vistar::common::FrameInfo& info) override {
    received = false;
    const std::size_t bytes = kWidth * kHeight * 2;
    std::unique_lock<std::mutex> lock(mutex_);
    // Needs acquisition running and room for a whole frame in the smaller of capacity and
    // buffer.size; no partial frame is ever written. The lock is dropped before sleeping so stop
    // and parameter writes are not held up.
    if (!acquiring_ || buffer.data == nullptr || std::min(capacity, buffer.size) < bytes) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    const auto now = Clock::now();
    if (now < next_frame_) {
      // Sleeps at most 20 ms per call so a stop or a rate change is seen soon; at 1 Hz one frame's
      // wait spans about fifty calls.
      const auto wait = std::min<Clock::duration>(next_frame_ - now, std::chrono::milliseconds(20));
      lock.unlock();
      std::this_thread::sleep_for(wait);
      return;
    }
    // The next due time counts from now, not from the previous due time, so a late call pushes
    // later frames back instead of bunching them; at the default 20 Hz that is 50 ms.
    next_frame_ = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frame_rate_));
    // Ids start at 1 after each startAcquisition, which resets the count to zero.
    const std::int64_t id = ++frames_delivered_;
    std::vector<std::uint16_t> pixels(kWidth * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth; ++x) {
        // Ramp value is ((x + id) mod 64) * 1000, from 0 to 63000, which fits 16 bits; for frame
        // 1, x 63 gives 0 and x 0 gives 1000. "flat" makes every pixel 1000.
        pixels[y * kWidth + x] = pattern_ == "flat" ? 1000 : static_cast<std::uint16_t>(((x + id) % kWidth) * 1000);
      }
    }
    // The check above guarantees room for exactly these bytes.
    std::memcpy(buffer.data, pixels.data(), bytes);
    info.width = kWidth;
    info.height = kHeight;
    info.frame_id = id;
    // Wall-clock nanoseconds since the epoch, unlike the steady clock used for pacing.
    info.timestamp = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // In microseconds here, while getBasicParams reports seconds.
    info.expo_time = exposure_us_;
    info.data_type = datatype::UInt16;
    info.data_size = bytes;
    received = true;
  }

  // Builds the full list and returns the one with this name; an unknown name throws.
  Parameter readParameter(const std::string& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Parameter& parameter : describeAll()) {
      if (parameter.name == name) return parameter;
    }
    throw std::runtime_error("Tiny camera: no parameter " + name);
  }

  std::vector<Parameter> readParameters(const std::vector<std::string>& names) override {
    std::vector<Parameter> values;
    // Each name is locked separately, so one result can mix moments; the first unknown name throws
    // and discards the rest.
    for (const std::string& name : names) values.push_back(readParameter(name));
    return values;
  }

  void writeParameter(const Parameter& parameter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (parameter.name == "ExposureTime") {
      // Clamped, not refused: 5 becomes 10, 2e6 becomes 1e6; a value that is not a number throws
      // in numberOf.
      exposure_us_ = std::clamp(numberOf(parameter), 10.0, 1e6);
    } else if (parameter.name == "AcquisitionFrameRate") {
      // Clamped to 1..50 Hz, which keeps the 1 / frame_rate_ in receiveFrame away from zero.
      frame_rate_ = std::clamp(numberOf(parameter), 1.0, 50.0);
    } else if (parameter.name == "TestPattern") {
      const auto* text = std::get_if<std::string>(&parameter.value);
      // Only "ramp" or "flat"; anything else, a non-string value included, throws and leaves the
      // pattern as it was.
      if (text == nullptr || (*text != "ramp" && *text != "flat")) throw std::runtime_error("TestPattern: ramp or flat");
      pattern_ = *text;
    } else if (parameter.name == "Width" || parameter.name == "Height") {
      // Matches the writable = false metadata given to both size parameters.
      throw std::runtime_error(parameter.name + " is write-protected");
    } else {
      throw std::runtime_error("Tiny camera: no parameter " + parameter.name);
    }
  }

  std::vector<Parameter> scan() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return describeAll();
  }

  // No native parameter document; an empty value is returned.
  vistar::common::NativeParameterDocument getNativeParameterDocument() const override { return {}; }

  vistar::common::AcquisitionState getAcquisitionState() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // State 1 while acquiring and 0 otherwise, the frames delivered since the last start, and 0 in
    // the last field.
    return {acquiring_ ? 1 : 0, frames_delivered_, 0};
  }

  // The optional argument is ignored: acquisition runs until stopAcquisition or disconnect.
  void startAcquisition(std::optional<std::int64_t>) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_) throw std::runtime_error("Tiny camera: not connected");
    acquiring_ = true;
    frames_delivered_ = 0;
    // The first frame is due at once.
    next_frame_ = Clock::now();
  }

  void stopAcquisition() override {
    std::lock_guard<std::mutex> lock(mutex_);
    acquiring_ = false;
  }

 private:
  // Accepts the double, float or int alternatives; any other value, such as a string, throws
  // naming the parameter.
  static double numberOf(const Parameter& parameter) {
    if (const auto* d = std::get_if<double>(&parameter.value)) return *d;
    if (const auto* f = std::get_if<float>(&parameter.value)) return *f;
    if (const auto* i = std::get_if<int>(&parameter.value)) return *i;
    throw std::runtime_error(parameter.name + ": a number is expected");
  }

  // Every parameter with its metadata; called with mutex_ held.
  std::vector<Parameter> describeAll() const {
    Parameter exposure = described("ExposureTime", exposure_us_, datatype::Double, "us", true);
    exposure.GetMetadata().min = 10.0;
    exposure.GetMetadata().max = 1e6;
    Parameter rate = described("AcquisitionFrameRate", frame_rate_, datatype::Double, "Hz", true);
    rate.GetMetadata().min = 1.0;
    rate.GetMetadata().max = 50.0;
    Parameter pattern = described("TestPattern", pattern_, datatype::String, "", true);
    pattern.GetMetadata().allowed = {"ramp", "flat"};
    return {exposure, rate, pattern, described("Width", kWidth, datatype::Int32, "px", false),
            described("Height", kHeight, datatype::Int32, "px", false)};
  }

  // Mutable so the const getters can lock; guards every field below.
  mutable std::mutex mutex_;
  bool connected_ = false;
  bool acquiring_ = false;
  double exposure_us_ = 1000.0;
  double frame_rate_ = 20.0;
  std::string pattern_ = "ramp";
  std::int64_t frames_delivered_ = 0;
  // Steady-clock time when receiveFrame may next deliver a frame.
  Clock::time_point next_frame_{};
};

}  // namespace

// With nothrow, a failed allocation yields a null pointer instead of an exception crossing the
// export.
VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateAdapter() { return new (std::nothrow) TinyCamera(); }
