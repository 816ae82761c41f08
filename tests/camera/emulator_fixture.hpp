#pragma once
// Loads the emulator plug-in for a test and gives easy access to its frames.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "test_paths.hpp"
#include "vistar/server/adapter_loader.hpp"

namespace vistar::test {

class EmulatorTest : public testing::Test {
 protected:
  using Properties = std::map<std::string, common::ParameterValue>;

  // A small sensor keeps the tests quick; the full-size default has its own test.
  static Properties smallSensor() { return {{"sensor_width", std::string("256")}, {"sensor_height", std::string("192")}}; }

  void SetUp() override { log_ = &captureLog(nubra::fnd::kInfo); }

  void TearDown() override {
    camera_.reset();  // before the loader closes the library
    loader_.reset();
  }

  // Loads a new emulator and hands it `properties` (no initialise when empty).
  common::CameraAdapter& load(const Properties& properties = smallSensor()) {
    camera_.reset();
    loader_ = std::make_unique<server::AdapterLoader>();
    server::AdapterConfig config;
    config.library = emulatorPlugin();
    testing::internal::CaptureStdout();
    camera_.reset(loader_->load(config));
    testing::internal::GetCapturedStdout();
    if (!camera_) throw std::runtime_error("emulator did not load");
    if (!properties.empty()) camera_->initialise(common::ReceiveCfg("emulator://0", properties, std::chrono::seconds(1)));
    return *camera_;
  }

  common::CameraAdapter& connected(const Properties& properties = smallSensor()) {
    load(properties).connect();
    return *camera_;
  }

  void write(const std::string& name, const common::ParameterValue& value) {
    camera_->writeParameter(common::Parameter(name, value, nubra::fnd::datatype::Unspecified));
  }

  // One frame, asking as often as needed (the emulator never blocks for long).
  bool receive(common::FrameInfo& info, std::vector<unsigned char>& buffer, int attempts = 2000) {
    common::FrameBufferView view{buffer.data(), buffer.size()};
    for (int i = 0; i < attempts; ++i) {
      bool received = false;
      camera_->receiveFrame(received, buffer.size(), view, info);
      if (received) return true;
    }
    return false;
  }

  std::vector<unsigned char> frameBuffer() { return std::vector<unsigned char>(32u << 20); }

  std::unique_ptr<server::AdapterLoader> loader_;
  std::unique_ptr<common::CameraAdapter> camera_;
  CaptureLogger* log_ = nullptr;
};

}  // namespace vistar::test
