/*
 * Emulates a camera behind the adapter interface: features_ holds the settings, a FrameSet holds
 * frames rendered for the current render key, and pacer_ releases them at the frame rate. mutex_
 * guards the adapter state, while render_mutex_ lets one render run at a time outside mutex_, so
 * reads and receives go on while rendering. Parameter reads and writes need a prior connect;
 * startAcquisition renders frames before setting acquiring_, and receiveFrame claims a due frame
 * under mutex_ and copies it outside. Faults from the properties can refuse the connection, delay
 * reads or fail frame transfer.
 */
#include "emulator_adapter.hpp"

#include <cmath>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "native_document.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::emulator {

namespace {

using Clock = FramePacer::Clock;

// receiveFrame never waits longer than this for a frame to fall due.
constexpr auto kMaxFrameWait = std::chrono::milliseconds(2);
// How long receiveFrame pauses when there is nothing to deliver at all, so that a
// caller polling in a loop does not spin.
constexpr auto kIdlePause = std::chrono::milliseconds(1);

// Wall-clock nanoseconds since the epoch, taken as each frame's timestamp.
std::uint64_t systemTimeNs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

EmulatorAdapter::EmulatorAdapter() = default;

// ---------------------------------------------------------------- connection

void EmulatorAdapter::initialise(const common::ReceiveCfg& config) {
  // Parsed before locking, so a parse error leaves the adapter unchanged.
  const EmulatorProperties properties = parseProperties(config.properties);
  std::lock_guard<std::mutex> lock(mutex_);
  // A size of zero or less keeps that dimension: width 2048 with height 0 gives 2048 x the current
  // height. The frames are dropped because they were rendered for the old size.
  if (properties.sensor_width > 0 || properties.sensor_height > 0) {
    features_.setSensorSize(properties.sensor_width > 0 ? properties.sensor_width : features_.sensorWidth(),
                            properties.sensor_height > 0 ? properties.sensor_height : features_.sensorHeight());
    frames_.reset();
  }
  faults_ = properties.faults;
  ambient_temperature_ = properties.ambient_temperature;
  LOG_INFO("Emulator: sensor {}x{}", features_.sensorWidth(), features_.sensorHeight());
}

std::map<std::string, common::Parameter> EmulatorAdapter::connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before connected_ is set, so a refused connection leaves the adapter disconnected.
  if (faults_.fail_connect) throw std::runtime_error("Emulator: connection refused (fault injected by fail_connect)");
  connected_ = true;
  std::map<std::string, common::Parameter> parameters;
  // One snapshot of the live values serves every feature, so they agree with each other.
  const LiveReadings live = liveReadings();
  for (const std::string& name : EmulatorFeatures::names()) parameters.emplace(name, features_.read(name, live));
  return parameters;
}

void EmulatorAdapter::disconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = false;
  acquiring_ = false;
  frames_.reset();  // frees the precomputed frames; the next start renders them again
}

void EmulatorAdapter::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  acquiring_ = false;
  // Leaves the connection and the rendered frames alone; frames of the changed settings are
  // rendered on the next start, and no frame is claimed until their key matches.
  features_.resetToDefaults();
}

bool EmulatorAdapter::isConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

std::string EmulatorAdapter::getProtocol() const { return "Emulator"; }

common::BasicParams EmulatorAdapter::getBasicParams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return features_.basicParams();
}

void EmulatorAdapter::requireConnected() const {
  if (!connected_) throw std::runtime_error("Emulator: camera not connected");
}

// ---------------------------------------------------------------- parameters

double EmulatorAdapter::temperature() const {
  // Warms up by 3 degrees over some minutes and wanders by a fraction of a degree.
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - created_).count();
  // Starts at the ambient value; after 300 s it is 3 * (1 - e^-1) ≈ 1.9 degrees warmer, with a
  // 0.2-degree swing every 120 s.
  return ambient_temperature_ + 3.0 * (1.0 - std::exp(-t / 300.0)) + 0.2 * std::sin(2.0 * M_PI * t / 120.0);
}

LiveReadings EmulatorAdapter::liveReadings() const {
  // Reads members without locking; each caller here holds mutex_.
  return LiveReadings{temperature(), last_exposure_us_, frames_delivered_};
}

void EmulatorAdapter::slowReadDelay() const {
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delay = faults_.read_delay;
  }
  // The delay is read under the lock but slept outside it, so a slow read does not block other
  // calls.
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

common::Parameter EmulatorAdapter::readParameter(const std::string& name) {
  // The delay comes before locking and before the connection check, so even a refused read is
  // slow.
  slowReadDelay();
  std::lock_guard<std::mutex> lock(mutex_);
  requireConnected();
  return features_.read(name, liveReadings());
}

std::vector<common::Parameter> EmulatorAdapter::readParameters(const std::vector<std::string>& names) {
  slowReadDelay();
  std::lock_guard<std::mutex> lock(mutex_);
  requireConnected();
  const LiveReadings live = liveReadings();
  std::vector<common::Parameter> parameters;
  parameters.reserve(names.size());
  for (const std::string& name : names) parameters.push_back(features_.read(name, live));
  return parameters;
}

std::vector<common::Parameter> EmulatorAdapter::scan() {
  // All features are read under one lock with one snapshot of the live values.
  return readParameters(EmulatorFeatures::names());
}

void EmulatorAdapter::writeParameter(const common::Parameter& parameter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requireConnected();
    // The write happens under mutex_, but rendering runs outside it inside refreshFrames.
    features_.write(parameter);
  }
  // A running acquisition gets frames of the new kind before the write returns.
  refreshFrames(true);
}

// ---------------------------------------------------------------- acquisition

common::AcquisitionState EmulatorAdapter::getAcquisitionState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A requested count of 0 means no limit.
  return common::AcquisitionState{acquiring_ ? 1 : 0, frames_in_acquisition_, frames_requested_};
}

void EmulatorAdapter::startAcquisition(std::optional<std::int64_t> count) {
  // A missing count means no limit; zero or a negative count throws before anything changes.
  if (count && *count <= 0)
    throw std::runtime_error(fmt::format("Emulator: frame count {} is not positive", *count));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requireConnected();
  }
  // Rendering runs outside mutex_, which is why the connection is checked once more afterwards.
  refreshFrames(false);
  std::lock_guard<std::mutex> lock(mutex_);
  requireConnected();  // a disconnect may have come in while rendering
  acquiring_ = true;
  frames_requested_ = count.value_or(0);
  frames_in_acquisition_ = 0;
  // Restarts the pacer so the first frame is timed from the start.
  pacer_.start(Clock::now());
}

void EmulatorAdapter::stopAcquisition() {
  std::lock_guard<std::mutex> lock(mutex_);
  acquiring_ = false;
}

void EmulatorAdapter::refreshFrames(bool only_while_acquiring) {
  // Only one render runs at a time. Each pass takes the current render key under mutex_ and
  // returns when the frames already match it, or when only_while_acquiring is set and nothing is
  // acquiring.
  std::lock_guard<std::mutex> render_lock(render_mutex_);
  for (;;) {
    RenderKey key;
    double temperature_c = 0.0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (only_while_acquiring && !acquiring_) return;
      key = features_.renderKey();
      if (frames_ && frames_->key() == key) return;
      temperature_c = temperature();
    }
    std::shared_ptr<const FrameSet> rendered = FrameSet::render(key, temperature_c);
    std::lock_guard<std::mutex> lock(mutex_);
    // The features may have changed again meanwhile; then render once more.
    if (features_.renderKey() == key) {
      frames_ = std::move(rendered);
      return;
    }
  }
}

std::optional<EmulatorAdapter::ClaimedFrame> EmulatorAdapter::claimDueFrame(std::size_t capacity,
                                                                             Clock::duration& wait) {
  // Every early return leaves the idle pause in `wait`, so the caller does not spin.
  wait = kIdlePause;
  if (!connected_ || !acquiring_) return std::nullopt;
  // Counts frames of this acquisition only: with fail_receive_after 5, five frames are delivered
  // and the sixth claim throws.
  if (faults_.fail_receive_after > 0 && frames_in_acquisition_ >= faults_.fail_receive_after)
    throw std::runtime_error(fmt::format("Emulator: frame transfer failed after {} frames (fault injected by "
                                         "fail_receive_after)",
                                         frames_in_acquisition_));
  // Frames of the current settings are still being rendered.
  if (!frames_ || frames_->key() != features_.renderKey()) return std::nullopt;

  const Clock::time_point now = Clock::now();
  // Time left until the next frame is due at the current rate; zero or less means one is due now.
  wait = pacer_.untilDue(now, features_.frameRate());
  if (wait > Clock::duration::zero()) return std::nullopt;

  const std::uint64_t size = features_.payloadSize();
  // Thrown before any counter moves, so the frame is not used up.
  if (size > capacity)
    throw std::runtime_error(
        fmt::format("Emulator: a frame of {} bytes does not fit the buffer of {} bytes", size, capacity));

  ClaimedFrame frame;
  // The shared pointer keeps these frames alive for the copy even if a write replaces frames_
  // meanwhile.
  frame.frames = frames_;
  frame.roi = features_.roi();
  // frames_delivered_ counts across acquisitions, so the frame index keeps advancing after a
  // restart.
  frame.index = frames_delivered_;
  frame.frame_id = next_frame_id_++;
  frame.exposure_us = features_.exposureUs();
  frame.gain_db = features_.gainDb();
  frame.temperature = temperature();
  frame.data_type = pixelDataType(features_.pixelFormat());
  frame.size = size;

  pacer_.delivered(now, features_.frameRate());
  ++frames_delivered_;
  ++frames_in_acquisition_;
  last_exposure_us_ = frame.exposure_us;
  // The requested count ends the acquisition: with count 3, the third claim clears acquiring_.
  if (frames_requested_ > 0 && frames_in_acquisition_ >= frames_requested_) acquiring_ = false;
  return frame;
}

void EmulatorAdapter::receiveFrame(bool& received, std::size_t capacity, common::FrameBufferView& buffer,
                                   common::FrameInfo& info) {
  received = false;
  // Without a buffer the capacity is zero, so a due frame of any size throws in claimDueFrame.
  if (!buffer.data) capacity = 0;
  capacity = std::min(capacity, buffer.size);

  std::optional<ClaimedFrame> frame;
  // At most two claims per call: the first may sleep up to 2 ms until a frame is due, and the
  // second never sleeps.
  for (int attempt = 0; attempt < 2 && !frame; ++attempt) {
    Clock::duration wait{};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frame = claimDueFrame(capacity, wait);
    }
    if (!frame && attempt == 0)
      std::this_thread::sleep_for(std::min<Clock::duration>(wait, kMaxFrameWait));
  }
  if (!frame) return;

  // The copy runs outside mutex_, using the values captured when the frame was claimed.
  frame->frames->copyFrame(frame->index, frame->roi, buffer.data);
  info.width = frame->roi.width;
  info.height = frame->roi.height;
  info.frame_id = frame->frame_id;
  // The timestamp is taken when the frame is copied, not when it fell due.
  info.timestamp = systemTimeNs();
  info.expo_time = frame->exposure_us;
  info.data_type = frame->data_type;
  info.data_size = frame->size;
  info.metadata.clear();
  info.metadata["DeviceTemperature"] = frame->temperature;
  info.metadata["Gain"] = frame->gain_db;
  received = true;
}

common::NativeParameterDocument EmulatorAdapter::getNativeParameterDocument() const {
  std::vector<common::Parameter> features;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const LiveReadings live = liveReadings();
    for (const std::string& name : EmulatorFeatures::names()) features.push_back(features_.read(name, live));
  }
  // The features are read under the lock; the description is built from that snapshot outside it.
  return common::NativeParameterDocument{genicamDescription(features), ".xml"};
}

}  // namespace vistar::emulator
