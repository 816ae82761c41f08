/*
 * Opens a camera, records its id and GenICam XML, builds its feature catalog and watches for its
 * loss. open picks a direct IP open or a search, enables range and access checks, applies the GigE
 * network properties and subscribes to "control-lost" last. markLost is reached from that signal
 * and from noteFailure on timeout messages. It keeps the first reason only and sets lost_, which
 * lost() and requireAnswering read from any thread.
 */
#include "camera_link.hpp"

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "camera_address.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::aravis {

namespace {

std::string text(const char* value) { return value ? value : ""; }

// The device list is refreshed before counting, and null strings from Aravis become empty through
// text().
std::vector<DeviceEntry> searchDevices() {
  arv_update_device_list();
  std::vector<DeviceEntry> devices;
  const unsigned count = arv_get_n_devices();
  for (unsigned i = 0; i < count; ++i) {
    devices.push_back(DeviceEntry{text(arv_get_device_id(i)), text(arv_get_device_serial_nbr(i)),
                                  text(arv_get_device_address(i)), text(arv_get_device_model(i)),
                                  text(arv_get_device_protocol(i))});
  }
  return devices;
}

// Opens by IP address without a search (which would broadcast on every interface);
// otherwise searches and opens the camera the text names.
ArvCamera* openCamera(const std::string& device) {
  GError* error = nullptr;
  // An IPv4 address goes straight to arv_camera_new without any search.
  if (isIpv4Address(device)) {
    ArvCamera* camera = arv_camera_new(device.c_str(), &error);
    if (!camera) throw std::runtime_error(fmt::format("Aravis: no camera answers at {}: {}", device, takeMessage(error)));
    return camera;
  }
  const std::vector<DeviceEntry> devices = searchDevices();
  const std::optional<std::size_t> index = findDevice(devices, device);
  if (!index) throw std::runtime_error(notFoundMessage(device, devices));
  // The camera is opened by the id found in the list, so the match made here decides which camera
  // is used.
  const std::string& id = devices[*index].id;
  ArvCamera* camera = arv_camera_new(id.c_str(), &error);
  if (!camera) throw std::runtime_error(fmt::format("Aravis: cannot open camera {}: {}", id, takeMessage(error)));
  return camera;
}

void applyNetworkProperties(ArvCamera* camera, const AravisProperties& properties) {
  // Cameras that are not GigE Vision devices skip the network properties.
  if (!arv_camera_is_gv_device(camera)) return;
  GError* error = nullptr;
  if (properties.packet_size) {
    arv_camera_gv_set_packet_size(camera, static_cast<gint>(*properties.packet_size), &error);
    // A refused explicit packet size is fatal, while a failed negotiation below is only logged.
    throwOnError(error, fmt::format("Aravis: packet_size {} refused", *properties.packet_size));
  } else {
    const guint size = arv_camera_gv_auto_packet_size(camera, &error);
    if (error) LOG_WARNING("Aravis: packet size negotiation failed: {}", takeMessage(error));
    else LOG_INFO("Aravis: packet size negotiated with the camera: {} bytes", size);
  }
  if (properties.packet_delay) {
    arv_camera_gv_set_packet_delay(camera, *properties.packet_delay, &error);
    throwOnError(error, fmt::format("Aravis: packet_delay {} refused", *properties.packet_delay));
  }
}

}  // namespace

std::unique_ptr<CameraLink> CameraLink::open(const std::string& device, const AravisProperties& properties) {
  std::unique_ptr<CameraLink> link(new CameraLink());
  // From here camera_ owns the camera, so a later throw in open destroys the partly built link
  // together with it.
  link->camera_.reset(openCamera(device));
  ArvCamera* camera = link->camera_.get();

  GError* error = nullptr;
  link->device_id_ = text(arv_camera_get_device_id(camera, &error));
  // When the id cannot be read or is empty, the DEVICE text is used instead; it may itself be
  // empty.
  if (error || link->device_id_.empty()) {
    takeMessage(error);
    link->device_id_ = device;
  }
  // Writes out of range or to a read-only feature are refused with GenICam's message.
  arv_camera_set_range_check_policy(camera, ARV_RANGE_CHECK_POLICY_ENABLE);
  arv_camera_set_access_check_policy(camera, ARV_ACCESS_CHECK_POLICY_ENABLE);
  applyNetworkProperties(camera, properties);

  std::size_t size = 0;
  const char* xml = arv_device_get_genicam_xml(link->device(), &size);
  if (!xml || size == 0) throw std::runtime_error("Aravis: the camera served no GenICam description");
  link->xml_.assign(xml, size);
  // Some cameras count the terminating NUL in the size.
  while (!link->xml_.empty() && link->xml_.back() == '\0') link->xml_.pop_back();
  link->catalog_ = std::make_shared<const FeatureCatalog>(FeatureCatalog::fromXml(link->xml_));
  if (link->catalog_->names().empty())
    throw std::runtime_error("Aravis: the camera's GenICam description declares no features");

  // The raw link pointer is passed to the signal. The destructor disconnects the handler before
  // the link is destroyed.
  link->lost_handler_ = g_signal_connect(link->device(), "control-lost", G_CALLBACK(&CameraLink::onControlLost),
                                         link.get());
  LOG_INFO("Aravis: connected to {} ({} parameters)", link->device_id_, link->catalog_->names().size());
  return link;
}

CameraLink::~CameraLink() {
  if (lost_handler_ != 0) g_signal_handler_disconnect(device(), lost_handler_);
}

void CameraLink::onControlLost(ArvDevice*, gpointer self) {
  static_cast<CameraLink*>(self)->markLost("the camera stopped answering (control lost)");
}

void CameraLink::markLost(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(reason_mutex_);
    // Only the first reason is kept, so lostReason stays stable and the error is logged once.
    if (!reason_.empty()) return;
    reason_ = reason;
  }
  lost_.store(true);
  LOG_ERROR("Aravis: {}: {}", device_id_, reason);
}

std::string CameraLink::lostReason() const {
  std::lock_guard<std::mutex> lock(reason_mutex_);
  return reason_;
}

void CameraLink::requireAnswering() const {
  if (lost_.load())
    throw std::runtime_error(fmt::format("Aravis: {}: {}; disconnect and connect again once it is back", device_id_,
                                         lostReason()));
}

const std::string& CameraLink::noteFailure(const std::string& message) {
  // Any message containing "timeout" marks the link lost. The message is returned unchanged, so
  // callers can rethrow it.
  if (message.find("timeout") != std::string::npos) markLost("the camera stopped answering (" + message + ")");
  return message;
}

}  // namespace vistar::aravis
