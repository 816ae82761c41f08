#pragma once
// Runs a CameraServer in process on a loopback port and talks to it over real HTTP.

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "log_lines.hpp"
#include "test_paths.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::test {

// The emulator on a small sensor at 20 frames per second.
inline server::ServerConfig emulatorConfig() {
  server::ServerConfig config;
  config.camera_name = "acqcam";
  config.uri = "emulator://0";
  config.adapter.library = emulatorPlugin();
  config.adapter.properties = {{"sensor_width", "256"}, {"sensor_height", "192"}};
  config.set_values = {{"AcquisitionFrameRate", "20"}};
  config.initial_set_values = config.set_values;
  config.recording.directory = "/tmp/vistar_acquisition_tests";
  config.telemetry.enabled = false;
  config.http_server.host = "127.0.0.1";
  config.http_server.port = 0;  // the front end reports the port it bound
  return config;
}

// The number that follows `prefix` (e.g. "\"frames_total\":") in `json`; NaN when absent.
inline double numberAfter(const std::string& json, const std::string& prefix) {
  const std::size_t pos = json.find(prefix);
  if (pos == std::string::npos) return std::nan("");
  return std::strtod(json.c_str() + pos + prefix.size(), nullptr);
}

inline double member(const std::string& json, const std::string& name) {
  return numberAfter(json, "\"" + name + "\":");
}

// The text of the object member `name` ("{...}", assumed flat) in `json`; empty when absent.
inline std::string objectAfter(const std::string& json, const std::string& name) {
  const std::size_t start = json.find("\"" + name + "\":{");
  if (start == std::string::npos) return {};
  const std::size_t open = json.find('{', start);
  return json.substr(open, json.find('}', open) - open + 1);
}

// Polls `condition` every 10 ms for at most `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override { log_ = &captureLog(nubra::fnd::kDebug); }

  void TearDown() override {
    client_.reset();
    if (server_) server_->stop();
    server_.reset();
  }

  // Starts a server with config_.
  void startServer() {
    server_ = std::make_unique<server::CameraServer>(config_);
    ASSERT_TRUE(server_->start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->httpPort());
    client_->set_read_timeout(30, 0);
  }

  // The body of a POST answered with status 200 (anything else fails the test).
  std::string post(const std::string& path, const std::string& body = "") {
    auto response = client_->Post(path.c_str(), body, "application/json");
    if (!response) {
      ADD_FAILURE() << "no answer to POST " << path;
      return {};
    }
    EXPECT_EQ(response->status, 200) << path << ": " << response->body;
    return response->body;
  }

  std::string get(const std::string& path) {
    auto response = client_->Get(path.c_str());
    if (!response) {
      ADD_FAILURE() << "no answer to GET " << path;
      return {};
    }
    EXPECT_EQ(response->status, 200) << path << ": " << response->body;
    return response->body;
  }

  void connectCamera() { ASSERT_EQ(post("/connect"), R"({"status":"ok","message":"Connected successfully","connected":true,"state":"idle"})"); }

  void startAcquisition() {
    ASSERT_EQ(post("/acquisition/start"), R"({"status":"ok","state":"acquiring","message":"Acquisition started"})");
  }

  double framesTotal() { return member(get("/statistics/current"), "frames_total"); }

  // Waits until the statistics count at least `count` frames.
  bool waitForFrames(double count) {
    return eventually([&] {
      const double frames = framesTotal();
      return frames == frames && frames >= count;  // NaN before the first frame
    });
  }

  bool logged(const std::string& level, const std::string& message) { return hasMessage(*log_, level, message); }

  server::ServerConfig config_ = emulatorConfig();
  std::unique_ptr<server::CameraServer> server_;
  std::unique_ptr<httplib::Client> client_;
  CaptureLogger* log_ = nullptr;
};

}  // namespace vistar::test
