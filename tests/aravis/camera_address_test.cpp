// Which camera an "aravis://DEVICE" address names.

#include <gtest/gtest.h>

#include <stdexcept>

#include "camera_address.hpp"

namespace vistar::aravis {
namespace {

const std::vector<DeviceEntry> kDevices = {
    {"Aravis-Fake-GV01", "GV01", "127.0.0.1", "Fake", "GigEVision"},
    {"Basler-a2A-4711", "4711", "192.168.10.2", "a2A1920", "GigEVision"},
    {"GV01", "USB-7", "0.0.0.0", "U3", "USB3Vision"},  // an id that is another camera's serial
};

TEST(CameraAddress, DeviceIsFoundByIdThenSerialThenAddress) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"Aravis-Fake-GV01", 0}, {"4711", 1},        {"192.168.10.2", 1}, {"GV01", 2},
      {"USB-7", 2},            {"", 0},            {"gv01", std::nullopt}, {"Nikon", std::nullopt},
  };
  for (const auto& [device, expected] : cases) EXPECT_EQ(findDevice(kDevices, device), expected) << device;
  // With no devices, even the empty name that would take the first camera gives nullopt.
  EXPECT_EQ(findDevice({}, ""), std::nullopt);
}

TEST(CameraAddress, UriSchemeAndIpAddresses) {
  EXPECT_EQ(deviceFromUri("aravis://Aravis-Fake-GV01"), "Aravis-Fake-GV01");
  EXPECT_EQ(deviceFromUri("aravis://"), "");
  for (const char* uri : {"emulator://0", "Aravis://x", "aravis:/x", ""})
    EXPECT_THROW(deviceFromUri(uri), std::runtime_error) << uri;
  EXPECT_TRUE(isIpv4Address("127.0.0.1"));
  EXPECT_TRUE(isIpv4Address("192.168.10.2"));
  for (const char* text : {"GV01", "127.0.0", "256.1.1.1", "", "::1", "127.0.0.1 "})
    EXPECT_FALSE(isIpv4Address(text)) << text;
}

TEST(CameraAddress, NotFoundNamesEveryCameraFound) {
  const std::string message = notFoundMessage("Nikon", kDevices);
  EXPECT_EQ(message,
            "Aravis: camera 'Nikon' not found; cameras found: Aravis-Fake-GV01 (serial GV01, address 127.0.0.1, "
            "model Fake, GigEVision), Basler-a2A-4711 (serial 4711, address 192.168.10.2, model a2A1920, "
            "GigEVision), GV01 (serial USB-7, model U3, USB3Vision)");
  EXPECT_EQ(notFoundMessage("Nikon", {}), "Aravis: camera 'Nikon' not found; no cameras found");
  // An empty name with no cameras gives a shorter message that names no camera.
  EXPECT_EQ(notFoundMessage("", {}), "Aravis: no camera found");
}

}  // namespace
}  // namespace vistar::aravis
