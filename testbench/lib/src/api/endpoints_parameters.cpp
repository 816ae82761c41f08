// /params, /params/native, /params/native/content and /set.

#include "acquisition/capture.hpp"
#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "api/parameter_json.hpp"
#include "camera/parameter_text.hpp"
#include "api/request_fields.hpp"
#include "vistar/server/camera_server.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {
namespace {

// A null controller counts as not connected.
bool connected(const std::shared_ptr<CameraController>& camera) { return camera && camera->isConnected(); }

std::string nativeContentType(const std::string& extension) {
  // The extension is compared with its leading dot; anything else is served as octet-stream.
  if (extension == ".xml") return "application/xml";
  if (extension == ".json") return "application/json";
  return "application/octet-stream";
}

}  // namespace

std::string CameraServer::handleParams() {
  try {
    const std::shared_ptr<CameraController> camera = controller();
    if (!connected(camera)) return statusErrorJson("Not connected");
    const std::vector<common::Parameter> parameters = camera->scan();
    // The answer is one object keyed by parameter name, in scan order; an empty scan gives "{}".
    std::string body = "{";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (i != 0) body += ',';
      body += jsonString(parameters[i].GetName());
      body += ':';
      body += parameterJson(parameters[i]);
    }
    body += '}';
    LOG_DEBUG("Params response: {} bytes, {} parameters", body.size(), parameters.size());
    return body;
  } catch (const std::exception& e) {
    LOG_ERROR("Exception in params: {}", e.what());
    return JsonObject().text("error", e.what()).str();
  } catch (...) {
    LOG_ERROR("Unknown exception in params");
    return R"({"error":"Unknown exception"})";
  }
}

std::string CameraServer::handleNativeParams() {
  try {
    const std::shared_ptr<CameraController> camera = controller();
    if (!connected(camera)) return R"({"available":false,"message":"Not connected"})";
    const common::NativeParameterDocument document = camera->getNativeParameterDocument();
    // An empty document means the adapter offers none.
    if (document.content.empty()) {
      return R"({"available":false,"message":"Native document not supported by this adapter"})";
    }
    return JsonObject()
        .boolean("available", true)
        .text("extension", document.extension)
        .integer("size", document.content.size())
        .text("content_url", "/params/native/content")
        .str();
  } catch (const std::exception& e) {
    LOG_ERROR("Exception in params/native: {}", e.what());
    return JsonObject().boolean("available", false).text("message", e.what()).str();
  }
}

// Returns the content type and the body; every failure comes back as plain text.
std::pair<std::string, std::string> CameraServer::handleNativeParamsContent() {
  try {
    const std::shared_ptr<CameraController> camera = controller();
    if (!connected(camera)) return {"text/plain", "Not connected"};
    common::NativeParameterDocument document = camera->getNativeParameterDocument();
    if (document.content.empty()) return {"text/plain", "Native document not supported"};
    // The document's content is moved into the answer.
    return {nativeContentType(document.extension), std::move(document.content)};
  } catch (const std::exception& e) {
    LOG_ERROR("Exception in params/native/content: {}", e.what());
    return {"text/plain", std::string("Error: ") + e.what()};
  }
}

std::string CameraServer::handleSet(const std::string& body) {
  try {
    // The request is parsed before the camera is asked, so a malformed body is rejected even
    // without a connection.
    const SetRequest request = parseSetRequest(body);
    if (!request.error.empty()) return statusErrorJson(request.error);
    const std::shared_ptr<CameraController> camera = controller();
    if (!connected(camera)) return statusErrorJson("Not connected");

    // Building the parameter before taking the lock keeps a malformed value from holding the
    // control lock.
    const common::Parameter parameter = parameterFromText(request.name, request.value);
    {
      // Writes are serialised with the acquisition endpoints (a write may stop and
      // restart acquisition), and set_values follows the order of the writes.
      const Capture::ControlLock control_lock = capture_->lockControl();
      if (!camera->isConnected()) return statusErrorJson("Not connected");  // a /disconnect came first
      // The pause is released when this block ends, after set_values is updated.
      const AcquisitionPause pause = capture_->pause();
      // If the write throws, set_values stays unchanged and the catch below returns the error.
      camera->writeParameter(parameter, false);
      // The control lock is taken before set_values_mutex_.
      std::lock_guard<std::mutex> values_lock(set_values_mutex_);
      config_.set_values[request.name] = request.value;  // only after a successful write
    }
    return JsonObject()
        .text("status", "ok")
        .text("message", "Parameter set")
        .text("name", request.name)
        .text("value", request.value)
        .str();
  } catch (const std::exception& e) {
    return statusErrorJson(e.what());
  }
}

}  // namespace vistar::server
