// /reset_roi and /reset: batched writes that stop acquisition once around all of them.

#include <string>
#include <vector>

#include "acquisition/capture.hpp"
#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "camera/parameter_text.hpp"
#include "api/request_fields.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

namespace dt = nubra::fnd::datatype;

// What a batch of writes did.
struct BatchResult {
  // Counts only writes that succeeded; skipped and failed names are listed apart.
  int written = 0;
  std::vector<std::string> skipped;  // write-protected, skipped by configuration
  std::vector<std::string> failed;
};

// The answer of a batch: ok (with the skipped names, if any) when nothing failed,
// otherwise an error naming the failed parameters. `ok_members` go after "reset_count".
std::string batchAnswer(const BatchResult& result, const std::string& failure_prefix,
                        const std::string& ok_members = "") {
  // ok_members is appended verbatim, so it must start with a comma or be empty.
  if (result.failed.empty()) {
    // For example, 4 writes with one skipped name X give
    // {"status":"ok","reset_count":4,"skipped":["X"]}.
    std::string body = R"({"status":"ok","reset_count":)" + std::to_string(result.written) + ok_members;
    if (!result.skipped.empty()) body += ",\"skipped\":" + jsonStringArray(result.skipped);
    return body + "}";
  }
  // For example, two failures in an ROI reset give "ROI reset failed for 2 parameter(s). Consider
  // …".
  const std::string message = failure_prefix + std::to_string(result.failed.size()) +
                              " parameter(s). Consider setting setup.ignore_write_protected_pars: true in the config.";
  return JsonObject()
      .text("status", "error")
      .text("message", message)
      .integer("reset_count", result.written)
      .raw("failed", jsonStringArray(result.failed))
      .str();
}

// A null controller counts as not connected.
bool connected(const std::shared_ptr<CameraController>& camera) { return camera && camera->isConnected(); }

}  // namespace

std::string CameraServer::handleResetRoi() {
  try {
    const std::shared_ptr<CameraController> camera = controller();
    // Checked once without the lock to answer early, and again under it.
    if (!connected(camera)) return statusErrorJson("Not connected");

    const Capture::ControlLock control_lock = capture_->lockControl();
    if (!camera->isConnected()) return statusErrorJson("Not connected");  // a /disconnect came first
    const AcquisitionPause pause = capture_->pause();
    const common::BasicParams basic = camera->getBasicParams();
    // Rejected before anything is stopped or written.
    if (basic.sensor_width == 0 || basic.sensor_height == 0) {
      return statusErrorJson("Sensor dimensions not available");
    }

    bool restart = false;
    // Only with auto_stop_acq_on_par_write set and a non-zero acquisition state is acquisition
    // stopped, and only then restarted afterwards.
    if (config_.setup.auto_stop_acq_on_par_write && camera->getAcquisitionState().state != 0) {
      LOG_INFO("Stopping acquisition before ROI reset");
      camera->stopAcquisition();
      restart = true;
    }

    const common::BasicParamNames& names = basic.names;
    // Written in this order: offsets to 0, binning to 1, then width and height to the full sensor
    // size, all as Int32.
    const std::pair<std::string, int> writes[] = {
        {names.offset_x, 0},
        {names.offset_y, 0},
        {names.bin_x, 1},
        {names.bin_y, 1},
        {names.width, static_cast<int>(basic.sensor_width)},
        {names.height, static_cast<int>(basic.sensor_height)},
    };
    BatchResult result;
    for (const auto& [name, value] : writes) {
      // A parameter the camera does not name is neither written nor listed in the answer.
      if (name.empty()) {
        LOG_DEBUG("Skipping ROI parameter with empty name (value={})", value);
        continue;
      }
      try {
        LOG_DEBUG("Reset ROI: writing '{}' = {}", name, value);
        camera->writeParameter(common::Parameter(name, value, dt::Int32), true);
        ++result.written;
        LOG_DEBUG("Reset ROI: '{}' OK", name);
      } catch (const std::exception& e) {
        // A write is counted as skipped only when the configuration allows it and the error text
        // marks a write-protected parameter; every other failure is listed as failed.
        if (config_.setup.ignore_write_protected_pars && isWriteProtectedError(e.what())) {
          LOG_WARNING("Skipping write-protected ROI parameter '{}' (setup.ignore_write_protected_pars=true)", name);
          result.skipped.push_back(name);
        } else {
          LOG_WARNING("Reset ROI failed for '{}': {}", name, e.what());
          result.failed.push_back(name);
        }
      } catch (...) {
        LOG_ERROR("Reset ROI failed for '{}' with unknown exception", name);
        result.failed.push_back(name);
      }
    }

    // A failed restart is only logged; the answer still reflects the writes.
    if (restart) {
      LOG_INFO("Restarting acquisition after ROI reset");
      try {
        camera->startAcquisition();
      } catch (const std::exception& e) {
        LOG_ERROR("Failed to restart acquisition after ROI reset: {}", e.what());
      }
    }
    // Starts with a comma, as batchAnswer requires.
    const std::string sensor = ",\"sensor_width\":" + std::to_string(basic.sensor_width) +
                               ",\"sensor_height\":" + std::to_string(basic.sensor_height);
    return batchAnswer(result, "ROI reset failed for ", sensor);
  } catch (const std::exception& e) {
    return statusErrorJson(e.what());
  }
}

std::string CameraServer::handleReset(const std::string& body) {
  try {
    const std::shared_ptr<CameraController> camera = controller();
    // Unlike /set, the connection is checked before the body is parsed.
    if (!connected(camera)) return statusErrorJson("Not connected");
    const ResetRequest request = parseResetRequest(body);
    if (!request.error.empty()) return statusErrorJson(request.error);

    const Capture::ControlLock control_lock = capture_->lockControl();
    if (!camera->isConnected()) return statusErrorJson("Not connected");  // a /disconnect came first
    const AcquisitionPause pause = capture_->pause();
    bool restart = false;
    if (config_.setup.auto_stop_acq_on_par_write && camera->getAcquisitionState().state != 0) {
      LOG_INFO("Stopping acquisition before batched reset ({} parameters)", request.names.size());
      camera->stopAcquisition();
      restart = true;
    }

    BatchResult result;
    for (const std::string& name : request.names) {
      // Only names found in initial_set_values are written, each with its configured text; any
      // other name is silently ignored and does not appear in any list.
      const auto configured = config_.initial_set_values.find(name);
      if (configured == config_.initial_set_values.end()) continue;  // not configured: skipped silently
      const std::string& text = configured->second;
      try {
        LOG_DEBUG("Resetting parameter '{}' to '{}'", name, text);
        camera->writeParameter(parameterFromText(name, text), true);
        ++result.written;
        LOG_DEBUG("Reset parameter '{}' OK", name);
      } catch (const std::exception& e) {
        if (config_.setup.ignore_write_protected_pars && isWriteProtectedError(e.what())) {
          LOG_WARNING("Skipping write-protected parameter '{}' (setup.ignore_write_protected_pars=true)", name);
          result.skipped.push_back(name);
        } else {
          LOG_WARNING("Reset failed for {}: {}", name, e.what());
          result.failed.push_back(name);
        }
      } catch (...) {
        LOG_ERROR("Reset failed for {} with unknown exception", name);
        result.failed.push_back(name);
      }
    }

    // A failed restart is only logged; the answer still reflects the writes.
    if (restart) {
      LOG_INFO("Restarting acquisition after batched reset");
      try {
        camera->startAcquisition();
      } catch (const std::exception& e) {
        LOG_ERROR("Failed to restart acquisition after reset: {}", e.what());
      }
    }
    // The ok answer carries no members beyond the count and the skipped names.
    return batchAnswer(result, "Write failed for ");
  } catch (const std::exception& e) {
    return statusErrorJson(e.what());
  }
}

}  // namespace vistar::server
