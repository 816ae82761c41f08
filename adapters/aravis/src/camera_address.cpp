#include "camera_address.hpp"

#include <arpa/inet.h>

#include <stdexcept>

#include <fmt/format.h>

namespace vistar::aravis {

namespace {

constexpr const char* kScheme = "aravis://";

std::string describe(const DeviceEntry& device) {
  std::string text = device.id + " (serial " + (device.serial.empty() ? "?" : device.serial);
  if (!device.address.empty() && device.address != "0.0.0.0") text += ", address " + device.address;
  if (!device.model.empty()) text += ", model " + device.model;
  if (!device.protocol.empty()) text += ", " + device.protocol;
  return text + ")";
}

}  // namespace

std::string deviceFromUri(const std::string& uri) {
  const std::string scheme = kScheme;
  if (uri.compare(0, scheme.size(), scheme) != 0)
    throw std::runtime_error(fmt::format("Aravis: the camera URI must read aravis://DEVICE, not '{}'", uri));
  return uri.substr(scheme.size());
}

bool isIpv4Address(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::optional<std::size_t> findDevice(const std::vector<DeviceEntry>& devices, const std::string& device) {
  if (device.empty()) {
    if (devices.empty()) return std::nullopt;
    return 0;
  }
  // The fields are tried in turn over the whole list, so an id match anywhere wins over a serial
  // match at a lower index.
  for (std::string DeviceEntry::*field : {&DeviceEntry::id, &DeviceEntry::serial, &DeviceEntry::address}) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].*field == device) return i;
    }
  }
  return std::nullopt;
}

std::string notFoundMessage(const std::string& device, const std::vector<DeviceEntry>& devices) {
  std::string text = device.empty() ? std::string("Aravis: no camera found")
                                    : fmt::format("Aravis: camera '{}' not found", device);
  // With an empty DEVICE and no cameras, the text is just "Aravis: no camera found".
  if (devices.empty()) return text + (device.empty() ? "" : "; no cameras found");
  text += "; cameras found: ";
  for (std::size_t i = 0; i < devices.size(); ++i) text += (i ? ", " : "") + describe(devices[i]);
  return text;
}

}  // namespace vistar::aravis
