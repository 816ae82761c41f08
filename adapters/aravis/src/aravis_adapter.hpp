#pragma once
// A GigE Vision or USB3 Vision camera through Aravis, addressed "aravis://DEVICE".
//
// Locking: `control_mutex_` serialises every control call to the camera and guards
// `link_` and `properties_`; `stream_mutex_` guards only `acquisition_`, so that
// receiving frames never waits for a parameter call; `protocol_mutex_` guards
// `protocol_`; `receive_mutex_` serialises receiveFrame. Whether a camera is open and the acquisition counters are atomics, so
// that status questions never wait behind a camera that is slow to answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "adapter_properties.hpp"
#include "camera_link.hpp"
#include "frame_stream.hpp"
#include "vistar/common/camera_adapter.hpp"

namespace vistar::aravis {

class AravisAdapter final : public common::CameraAdapter {
 public:
  AravisAdapter();
  ~AravisAdapter() override;

  std::map<std::string, common::Parameter> connect() override;
  void disconnect() override;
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
  // Under control_mutex_: the open camera, or an exception saying why there is none.
  CameraLink& requireLink() const;
  common::Parameter readUnlocked(CameraLink& link, const std::string& name) const;
  // Under control_mutex_: re-reads the exposure time stamped on frames.
  void refreshExposure(CameraLink& link);
  // Takes the stream out and stops the camera's acquisition (unless it is lost).
  void stopUnlocked();
  // What receiveFrame works with: the stream and the camera it comes from.
  struct Acquisition {
    std::shared_ptr<CameraLink> link;
    std::shared_ptr<FrameStream> stream;
  };
  Acquisition currentAcquisition() const;
  // Called by receiveFrame when no buffer came: after `timeout` seconds without one,
  // asks the camera whether it still answers (a camera that does not is marked lost).
  void watchSilence(const Acquisition& acquisition);

  mutable std::mutex control_mutex_;
  std::shared_ptr<CameraLink> link_;
  AravisProperties properties_;

  mutable std::mutex stream_mutex_;
  Acquisition acquisition_;

  mutable std::mutex protocol_mutex_;
  std::string protocol_ = "Aravis";

  std::atomic<bool> connected_{false};
  std::atomic<bool> acquiring_{false};
  std::atomic<std::int64_t> frames_in_acquisition_{0};
  std::atomic<std::int64_t> frames_requested_{0};  // 0: unlimited
  std::atomic<double> exposure_us_{0.0};

  // Serialises receiveFrame (the server calls it from its capture thread only) and
  // guards the two members below it: when a buffer last came, and the stream's buffer
  // count then. Taken before control_mutex_ where both are held.
  std::mutex receive_mutex_;
  std::chrono::steady_clock::time_point last_buffer_time_{};
  std::uint64_t last_buffer_count_ = 0;
};

}  // namespace vistar::aravis
