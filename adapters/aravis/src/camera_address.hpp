#pragma once
// Which camera "aravis://DEVICE" means: DEVICE is the Aravis device id, the camera's
// serial number or its IP address; empty means the first camera found.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vistar::aravis {

// One camera as Aravis lists it after a device search.
struct DeviceEntry {
  std::string id;        // e.g. "Aravis-Fake-GV01"
  std::string serial;    // e.g. "GV01"
  std::string address;   // e.g. "127.0.0.1"; "0.0.0.0" or empty when not on a network
  std::string model;
  std::string protocol;  // "GigEVision", "USB3Vision", ...
};

// DEVICE of "aravis://DEVICE" (possibly empty). Throws std::runtime_error for any
// other scheme.
std::string deviceFromUri(const std::string& uri);

// True for a dotted IPv4 address: such a camera is opened directly, without a search
// on every network interface.
bool isIpv4Address(const std::string& text);

// The position of the camera DEVICE names: the first whose id, then serial number,
// then address equals it exactly; the first camera when DEVICE is empty.
std::optional<std::size_t> findDevice(const std::vector<DeviceEntry>& devices, const std::string& device);

// "Aravis: camera 'X' not found; cameras found: ID (serial S, address A, model M), ..."
// or "...; no cameras found".
std::string notFoundMessage(const std::string& device, const std::vector<DeviceEntry>& devices);

}  // namespace vistar::aravis
