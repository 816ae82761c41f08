#pragma once
// A fixture for controller tests against the scripted camera: it keeps the plug-in
// open to reach its journal, resets the journal and captures the log.

#include <dlfcn.h>

#include <memory>

#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "log_lines.hpp"
#include "plugins/scripted_camera_journal.hpp"
#include "test_paths.hpp"
#include "vistar/server/camera_controller.hpp"

namespace vistar::test {

class ScriptedCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    journal_ = openScriptedJournal(scriptedCameraPlugin(), handle_);
    ASSERT_NE(journal_, nullptr) << dlerror();
    config_.adapter.library = scriptedCameraPlugin();
    log_ = &captureLog(nubra::fnd::kTrace);
  }

  void TearDown() override {
    controller_.reset();
    if (journal_) {
      EXPECT_EQ(journal_->live_adapters, 0);
    }
    if (handle_) dlclose(handle_);
  }

  // A controller with the current configuration; the loader's lines are swallowed.
  server::CameraController& makeController() {
    controller_ = std::make_unique<server::CameraController>(config_);
    return *controller_;
  }

  bool connectQuietly() {
    testing::internal::CaptureStdout();
    const bool ok = controller_->connect();
    testing::internal::GetCapturedStdout();
    return ok;
  }

  server::CameraController& connected() {
    makeController();
    EXPECT_TRUE(connectQuietly());
    return *controller_;
  }

  bool logged(const std::string& level, const std::string& message) {
    return hasMessage(*log_, level, message);
  }

  server::ServerConfig config_;
  std::unique_ptr<server::CameraController> controller_;
  ScriptedCameraJournal* journal_ = nullptr;
  CaptureLogger* log_ = nullptr;

 private:
  void* handle_ = nullptr;
};

}  // namespace vistar::test
