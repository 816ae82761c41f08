#pragma once
// An open camera: the Aravis camera object, its GenICam description and the catalog
// of its parameters. A camera that stops answering is noticed through Aravis's
// "control-lost" signal and through control calls that time out; from then on every
// call fails at once instead of waiting for the camera again.

#include <arv.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "adapter_properties.hpp"
#include "feature_catalog.hpp"
#include "glib_error.hpp"

namespace vistar::aravis {

class CameraLink {
 public:
  // Opens the camera DEVICE names (see camera_address.hpp) and applies the network
  // properties. Throws std::runtime_error naming the cameras found when none matches.
  static std::unique_ptr<CameraLink> open(const std::string& device, const AravisProperties& properties);
  ~CameraLink();
  CameraLink(const CameraLink&) = delete;
  CameraLink& operator=(const CameraLink&) = delete;

  ArvCamera* camera() const { return camera_.get(); }
  ArvDevice* device() const { return arv_camera_get_device(camera_.get()); }
  const std::string& xml() const { return xml_; }
  const std::shared_ptr<const FeatureCatalog>& catalog() const { return catalog_; }
  const std::string& deviceId() const { return device_id_; }

  // Why the camera is lost (empty while it answers).
  std::string lostReason() const;
  bool lost() const { return lost_.load(); }
  // Throws std::runtime_error when the camera is lost.
  void requireAnswering() const;
  // Marks the camera lost when `message` tells of a control timeout; returns it.
  const std::string& noteFailure(const std::string& message);

 private:
  CameraLink() = default;
  static void onControlLost(ArvDevice* device, gpointer self);
  void markLost(const std::string& reason);

  GObjectPtr<ArvCamera> camera_;
  gulong lost_handler_ = 0;
  std::string xml_;
  std::string device_id_;
  std::shared_ptr<const FeatureCatalog> catalog_;
  std::atomic<bool> lost_{false};
  mutable std::mutex reason_mutex_;
  std::string reason_;  // under reason_mutex_
};

}  // namespace vistar::aravis
