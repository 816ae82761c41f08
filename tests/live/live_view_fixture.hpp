#pragma once
// A camera server on a free loopback port for live-view tests, with helpers to make
// frames and to wait for the publisher.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_server_test_access.hpp"
#include "capture_logger.hpp"
#include "test_paths.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::test {

using Access = vistar::server::CameraServerTestAccess;
using vistar::server::DataFrame;
using vistar::server::DataFramePtr;
using vistar::server::ServerConfig;

// Generous: sanitizer builds are slow.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A frame whose buffer holds `bytes` bytes counting up from the frame id.
inline DataFramePtr makeFrame(std::int64_t id, std::int32_t width, std::int32_t height, nubra::fnd::DataType type,
                              std::size_t bytes) {
  auto frame = std::make_shared<DataFrame>();
  frame->frame_id = id;
  frame->width = width;
  frame->height = height;
  frame->data_type = type;
  frame->data.resize(bytes);
  for (std::size_t i = 0; i < bytes; ++i) frame->data[i] = static_cast<std::uint8_t>(id + static_cast<std::int64_t>(i));
  return frame;
}

inline DataFramePtr makeByteFrame(std::int64_t id, std::int32_t width = 4, std::int32_t height = 4) {
  return makeFrame(id, width, height, nubra::fnd::datatype::Byte, static_cast<std::size_t>(width) * height);
}

inline ServerConfig liveViewConfig() {
  ServerConfig config;
  config.camera_name = "livecam";
  config.uri = "emulator://0";
  config.adapter.library = emulatorPlugin();  // a full path: sanitizer runtimes hide the caller of dlopen
  config.adapter.auto_connect = false;
  config.http_server.host = "127.0.0.1";
  config.http_server.port = 0;
  config.recording.directory = "/tmp/vistar_liveview_recordings";
  config.web_interface.compression = "raw";
  config.web_interface.max_fps = 0;  // publish every wake-up
  config.streaming.enabled = true;
  config.streaming.protocol = "websocket";
  config.telemetry.enabled = false;
  return config;
}

class LiveViewTest : public ::testing::Test {
 protected:
  // The log level is set before any server thread runs.
  void SetUp() override { log_ = &captureLog(nubra::fnd::kInfo); }
  void TearDown() override {
    if (server_) server_->stop();
  }

  vistar::server::CameraServer& startServer(const ServerConfig& config,
                                            const std::function<void(vistar::server::CameraServer&)>& before_start = {}) {
    server_ = std::make_unique<vistar::server::CameraServer>(config);
    if (before_start) before_start(*server_);
    EXPECT_TRUE(server_->start());
    return *server_;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_->httpPort());
    c.set_read_timeout(20, 0);
    c.set_url_encode(false);  // send targets exactly as written
    return c;
  }

  std::string get(const std::string& target) {
    auto c = client();
    auto res = c.Get(target);
    return res && res->status == 200 ? res->body : "HTTP error";
  }

  bool waitForLatest(std::int64_t id) {
    return waitUntil([&] { return Access::publisher(*server_).latestFrameId() == id; });
  }

  CaptureLogger* log_ = nullptr;
  std::unique_ptr<vistar::server::CameraServer> server_;
};

}  // namespace vistar::test
