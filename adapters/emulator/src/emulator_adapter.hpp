#pragma once
// The emulator camera: a monochrome scientific camera that produces its frames in
// software, in real time, and honours the adapter contract like a vendor plug-in.
//
// Locking: `mutex_` guards every member below it; frames are copied outside it from
// an immutable, shared frame set, whose dark current is that of the temperature when it
// was rendered (at the start of an acquisition and after each change of settings). `render_mutex_` serialises the rendering of frame
// sets, which is slow and never done under `mutex_`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "emulator_features.hpp"
#include "fault_settings.hpp"
#include "frame_pacer.hpp"
#include "frame_renderer.hpp"
#include "vistar/common/camera_adapter.hpp"

namespace vistar::emulator {

class EmulatorAdapter final : public common::CameraAdapter {
 public:
  EmulatorAdapter();
  ~EmulatorAdapter() override = default;

  std::map<std::string, common::Parameter> connect() override;
  void disconnect() override;
  void reset() override;
  bool isConnected() const override;
  std::string getProtocol() const override;
  common::BasicParams getBasicParams() const override;
  void initialise(const common::ReceiveCfg& config) override;
  void receiveFrame(bool& received, std::size_t capacity, common::FrameBufferView& buffer,
                    common::FrameInfo& info) override;
  common::Parameter readParameter(const std::string& name) override;
  std::vector<common::Parameter> readParameters(const std::vector<std::string>& names) override;
  void writeParameter(const common::Parameter& parameter) override;
  std::vector<common::Parameter> scan() override;
  common::NativeParameterDocument getNativeParameterDocument() const override;
  common::AcquisitionState getAcquisitionState() const override;
  void startAcquisition(std::optional<std::int64_t> count) override;
  void stopAcquisition() override;

 private:
  // What receiveFrame copies once it has claimed a frame.
  struct ClaimedFrame {
    std::shared_ptr<const FrameSet> frames;
    Roi roi;
    std::int64_t index = 0;
    std::int64_t frame_id = 0;
    double exposure_us = 0.0;
    double gain_db = 0.0;
    double temperature = 0.0;
    nubra::fnd::DataType data_type = nubra::fnd::datatype::Unspecified;
    std::uint64_t size = 0;
  };

  // Under mutex_: a frame if one is due now; otherwise how long to wait for one.
  std::optional<ClaimedFrame> claimDueFrame(std::size_t capacity, FramePacer::Clock::duration& wait);
  // Makes the frame set match the features; with `only_while_acquiring`, does nothing
  // when not acquiring (the next start renders).
  void refreshFrames(bool only_while_acquiring);
  void requireConnected() const;  // under mutex_
  LiveReadings liveReadings() const;  // under mutex_
  double temperature() const;  // under mutex_
  void slowReadDelay() const;

  const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  std::mutex render_mutex_;

  mutable std::mutex mutex_;
  EmulatorFeatures features_;
  FaultSettings faults_;
  double ambient_temperature_ = kDefaultAmbientTemperature;
  bool connected_ = false;
  bool acquiring_ = false;
  std::int64_t frames_requested_ = 0;  // 0: unlimited
  std::int64_t frames_in_acquisition_ = 0;
  std::int64_t frames_delivered_ = 0;  // over the camera's life
  std::int64_t next_frame_id_ = 1;
  double last_exposure_us_ = 0.0;
  FramePacer pacer_;
  std::shared_ptr<const FrameSet> frames_;
};

}  // namespace vistar::emulator
