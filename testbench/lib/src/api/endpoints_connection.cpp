// /status, /connect, /disconnect, /acquisition/start and /acquisition/stop.

#include <stdexcept>

#include "acquisition/capture.hpp"
#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

// The answer of /connect and /disconnect; "state" is always "idle" there.
std::string connectionAnswer(std::string_view status, std::string_view message, bool connected) {
  return JsonObject()
      .text("status", status)
      .text("message", message)
      .boolean("connected", connected)
      .text("state", "idle")
      .str();
}

// The same message serves /connect, /disconnect and /acquisition/start.
constexpr const char* kNoController = "Camera controller not initialized";

}  // namespace

std::string CameraServer::handleStatus() {
  const std::shared_ptr<CameraController> camera = controller();
  // Protocol and state are asked of the camera only when it is connected; otherwise fixed texts
  // stand in.
  const bool connected = camera && camera->isConnected();
  const std::string protocol = connected ? camera->getProtocol() : "unknown";
  const std::string link = connected ? "Connected" : "NotConnected";
  const std::string state = connected ? camera->getState() : "Idle";
  const std::string streaming = JsonObject()
                                    .boolean("enabled", config_.streaming.enabled)
                                    .text("protocol", config_.streaming.protocol)
                                    .str();
  JsonObject status;
  status.text("camera_name", config_.camera_name)
      .text("protocol", protocol)
      .text("camera", config_.camera_name + "/" + protocol + "/" + link)
      .text("state", state)
      .boolean("connected", connected)
      .raw("streaming", streaming)
      .integer("max_fps", config_.web_interface.max_fps)
      .integer("frames_received", 0);
  const std::string capture_error = capture_->captureError();
  // capture_error is present only when the capture reported a non-empty error.
  if (!capture_error.empty()) status.text("capture_error", capture_error);
  return status.str();
}

std::string CameraServer::handleConnect() {
  LOG_INFO("Received /connect request");
  try {
    const std::shared_ptr<CameraController> camera = controller();
    if (!camera) {
      LOG_ERROR("Camera controller not initialized");
      return connectionAnswer("error", kNoController, false);
    }
    // Serialised with /disconnect and the acquisition endpoints.
    const Capture::ControlLock lock = capture_->lockControl();
    if (camera->isConnected()) {
      LOG_INFO("Already connected");
      return connectionAnswer("ok", "Already connected", true);
    }
    LOG_INFO("Connecting to camera...");
    // Set values are applied only after a successful connect.
    if (camera->connect()) {
      camera->applySetValues();
      LOG_INFO("Connected successfully");
      return connectionAnswer("ok", "Connected successfully", true);
    }
    LOG_ERROR("Failed to connect to camera");
    return connectionAnswer("error", "Failed to connect to camera", false);
  } catch (const std::exception& e) {
    LOG_ERROR("Exception in /connect: {}", e.what());
    // An exception ends in an error answer with connected false, whatever the camera's real state.
    return connectionAnswer("error", e.what(), false);
  }
}

std::string CameraServer::handleDisconnect() {
  try {
    const std::shared_ptr<CameraController> camera = controller();
    // With no controller nothing is locked or stopped.
    if (!camera) return connectionAnswer("error", kNoController, false);
    const Capture::ControlLock lock = capture_->lockControl();
    // Checked under the control lock, so a concurrent /connect or /disconnect has finished before
    // this decision.
    if (!camera->isConnected()) return connectionAnswer("ok", "Already disconnected", false);
    LOG_DEBUG("[ACQ] /disconnect handler stopping acquisition");
    // The capture is stopped before the camera stops acquiring and disconnects.
    capture_->stop(lock);
    camera->stopAcquisition();
    camera->disconnect();
    return connectionAnswer("ok", "Disconnected successfully", false);
  } catch (const std::exception& e) {
    return connectionAnswer("error", e.what(), false);
  }
}

std::string CameraServer::handleAcquisitionStart() {
  LOG_DEBUG("[ACQ] /acquisition/start handler called");
  try {
    const std::shared_ptr<CameraController> camera = controller();
    if (!camera) throw std::runtime_error(kNoController);
    const Capture::ControlLock lock = capture_->lockControl();
    // Once starts are refused, no camera start is attempted.
    if (capture_->startsRefused(lock)) throw std::runtime_error("Server is stopping");
    // A capture that ended by itself (a camera error stops the camera from its thread)
    // is joined before the camera starts again.
    if (!capture_->isRunning()) capture_->join(lock);
    // The camera starts acquiring before the capture loop is started; if the capture fails to
    // start, the catch below stops the camera again and rethrows.
    camera->startAcquisition();
    try {
      capture_->start(lock, camera);
    } catch (const std::exception&) {
      camera->stopAcquisition();  // nobody would take the frames
      throw;
    }
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to start acquisition: {}", e.what());
    // Every failure, including a missing controller, answers with state "idle".
    return JsonObject().text("status", "error").text("message", e.what()).text("state", "idle").str();
  }
  LOG_INFO("Acquisition started successfully");
  return R"({"status":"ok","state":"acquiring","message":"Acquisition started"})";
}

// The camera is stopped while the capture loop may still be finishing its current
// frame; the join comes last.
std::string CameraServer::handleAcquisitionStop() {
  LOG_DEBUG("[ACQ] /acquisition/stop handler called");
  try {
    const std::shared_ptr<CameraController> camera = controller();
    const Capture::ControlLock lock = capture_->lockControl();
    // The stop is requested first, so the capture loop can end once the camera stops.
    capture_->requestStop(lock);
    // Without a controller the capture is still stopped and joined.
    if (camera) camera->stopAcquisition();
    capture_->join(lock);
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to stop acquisition: {}", e.what());
    // A failed stop reports the state as still "acquiring".
    return JsonObject().text("status", "error").text("message", e.what()).text("state", "acquiring").str();
  }
  LOG_INFO("Acquisition stopped successfully");
  return R"({"status":"ok","state":"idle","message":"Acquisition stopped"})";
}

}  // namespace vistar::server
