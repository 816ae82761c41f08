/*
 * Owns the camera adapter and routes every camera operation through it. connect loads the adapter
 * library on first use, initialises it with the configured properties and then writes the
 * pre-config values. Methods that need a camera go through requireAdapter and throw without one,
 * while the status getters fall back to default values. acquiring_ records whether acquisition was
 * started here, and parameter writes can stop and restart acquisition around themselves when the
 * setup asks for it. Configured set values are written one at a time, each failure being logged.
 */
#include "vistar/server/camera_controller.hpp"

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>

#include "nubra/fnd/log.hpp"
#include "camera/parameter_text.hpp"
#include "vistar/common/number_text.hpp"

namespace vistar::server {

using common::CameraAdapter;
using common::Parameter;
using common::ParameterValue;
namespace dt = nubra::fnd::datatype;

namespace {

// A set value: true/True and false/False are Bools, a whole integer that fits in 32
// bits is an Int32, any other whole number a Double, anything else is written as its
// text.
Parameter setValueParameter(const std::string& name, const std::string& text) {
  if (text == "True") return Parameter(name, true, dt::Bool);
  if (text == "False") return Parameter(name, false, dt::Bool);
  return parameterFromText(name, text);
}

}  // namespace

CameraController::CameraController(const ServerConfig& config) : config_(config) {}

CameraController::~CameraController() {
  if (adapter_) {
    try {
      // A failing disconnect is swallowed because a destructor must not throw.
      adapter_->disconnect();
    } catch (...) {
    }
  }
  // The view is cleared before the adapter is destroyed, so it never points at a freed object.
  adapter_view_.store(nullptr, std::memory_order_release);
  adapter_.reset();  // while its library is still open
  loader_.reset();
}

CameraAdapter& CameraController::requireAdapter() const {
  CameraAdapter* current = adapter();
  if (!current) throw std::runtime_error("Adapter not connected");
  return *current;
}

// ---------------------------------------------------------------- connection

bool CameraController::connect() {
  // The lock keeps two concurrent connects from both loading an adapter.
  std::lock_guard<std::mutex> lock(connect_mutex_);
  if (isConnected()) {
    LOG_INFO("Already connected");
    return true;
  }
  // An adapter left from an earlier connection is reused and only reconnected; an exception from
  // its initialisation leaves connect, because it is raised outside the try.
  if (!adapter() && !loadAdapter()) return false;

  CameraAdapter& camera = *adapter();
  try {
    camera.connect();
    LOG_INFO("Adapter connected successfully");
    // Pre-config failures are logged per parameter, so they never make connect fail.
    applyPreconfig(camera);
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to connect adapter: {}", e.what());
    return false;
  }
  return true;
}

bool CameraController::loadAdapter() {
  LOG_INFO("Loading adapter from: {}", config_.adapter.library);
  {
    // The new loader is in place before the old one (and its library) goes.
    auto previous = std::make_unique<AdapterLoader>();
    loader_.swap(previous);
  }
  CameraAdapter* loaded = loader_->load(config_.adapter);
  if (!loaded) {
    LOG_ERROR("Failed to load adapter");
    return false;
  }
  adapter_.reset(loaded);
  // The URI and timeout overrides are set before initialisation; a timeout of zero or less keeps
  // the adapter's own value.
  if (!config_.uri.empty()) adapter_->uri = config_.uri;
  if (config_.timeout > 0) adapter_->timeout = static_cast<double>(config_.timeout);
  try {
    initialiseAdapter(*adapter_);
  } catch (...) {
    // An adapter that was never initialised is not kept: the next connect loads and
    // initialises a new one. Nobody else has seen it yet.
    adapter_.reset();
    throw;
  }
  // The view is set only after initialisation succeeded, so it never holds a half-initialised
  // adapter.
  adapter_view_.store(adapter_.get(), std::memory_order_release);
  return true;
}

void CameraController::initialiseAdapter(CameraAdapter& camera) {
  const AdapterConfig& settings = config_.adapter;
  // With neither properties nor a profile, initialise is not called at all.
  if (settings.properties.empty() && settings.profile.empty()) return;
  std::map<std::string, ParameterValue> properties;
  for (const auto& [name, text] : settings.properties) properties[name] = ParameterValue(text);
  // The profile is stored under the key profile, replacing a configured property with that name.
  if (!settings.profile.empty()) properties["profile"] = ParameterValue(settings.profile);
  // The count is taken before the map is moved into the configuration.
  const std::size_t count = properties.size();
  camera.initialise(common::ReceiveCfg(config_.uri, std::move(properties),
                                       std::chrono::duration<double>(config_.timeout)));
  LOG_INFO("Adapter initialised with {} properties", count);
}

void CameraController::applyPreconfig(CameraAdapter& camera) {
  const StringMap& preconfig = config_.adapter.preconfig;
  if (preconfig.empty()) return;
  LOG_INFO("Applying {} pre-config parameters", preconfig.size());
  for (const auto& [name, text] : preconfig) {
    try {
      writePreconfigValue(camera, name, text);
    } catch (const std::exception& e) {
      LOG_WARNING("Failed to set pre-config parameter {}: {}", name, e.what());
    }
  }
}

// A number with a fraction or an exponent is written as a Float; an integer as an
// Int32; anything that is not a whole number, or whose integer write fails, as its text.
void CameraController::writePreconfigValue(CameraAdapter& camera, const std::string& name,
                                           const std::string& text) {
  // Example: "0.5" is written as a Float, "100" as an Int32, and "abc" as a String.
  const auto number = common::ParseNumberText(text);
  if (number && std::holds_alternative<double>(*number)) {
    camera.writeParameter(Parameter(name, std::get<double>(*number), dt::Float));
    return;
  }
  try {
    // Throwing here sends a non-number down the same String path as a failed integer write.
    if (!number) throw std::invalid_argument("not an integer");
    camera.writeParameter(Parameter(name, std::get<int>(*number), dt::Int32));
  } catch (...) {
    camera.writeParameter(Parameter(name, ParameterValue(text), dt::String));
  }
}

void CameraController::disconnect() {
  CameraAdapter* camera = adapter();
  if (!camera) return;
  try {
    camera->disconnect();
  } catch (const std::exception& e) {
    LOG_ERROR("Error during disconnect: {}", e.what());
  }
}

// ---------------------------------------------------------------- state

bool CameraController::isConnected() const {
  CameraAdapter* camera = adapter();
  return camera && camera->isConnected();
}

std::string CameraController::getProtocol() const {
  CameraAdapter* camera = adapter();
  return camera ? camera->getProtocol() : "unknown";
}

// acquiring_ is set by startAcquisition and cleared by stopAcquisition, each only after the camera
// call returns normally.
std::string CameraController::getState() const {
  return adapter() && acquiring_.load() ? "Acquiring" : "Idle";
}

common::BasicParams CameraController::getBasicParams() const {
  CameraAdapter* camera = adapter();
  return camera ? camera->getBasicParams() : common::BasicParams{};
}

common::AcquisitionState CameraController::getAcquisitionState() const {
  CameraAdapter* camera = adapter();
  return camera ? camera->getAcquisitionState() : common::AcquisitionState{};
}

common::NativeParameterDocument CameraController::getNativeParameterDocument() const {
  CameraAdapter* camera = adapter();
  return camera ? camera->getNativeParameterDocument() : common::NativeParameterDocument{};
}

// ---------------------------------------------------------------- acquisition

void CameraController::startAcquisition() {
  CameraAdapter& camera = requireAdapter();
  try {
    LOG_INFO("startAcquisition called (was_running={})", acquiring_.load());
    camera.startAcquisition(std::nullopt);
    acquiring_.store(true);
    LOG_INFO("Acquisition started");
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to start acquisition: {}", e.what());
    throw;
  }
}

void CameraController::stopAcquisition() {
  CameraAdapter* camera = adapter();
  if (!camera) return;
  try {
    LOG_INFO("stopAcquisition called (was_running={})", acquiring_.load());
    // On failure the error is only logged and acquiring_ stays true.
    camera->stopAcquisition();
    acquiring_.store(false);
    LOG_INFO("Acquisition stopped");
  } catch (const std::exception& e) {
    LOG_ERROR("Error stopping acquisition: {}", e.what());
  }
}

// Used inside catch blocks so a failed restart is logged and the original exception is still the
// one rethrown.
void CameraController::restartAfterFailure() noexcept {
  try {
    startAcquisition();
  } catch (const std::exception&) {
    // startAcquisition has logged it.
  } catch (...) {
    LOG_ERROR("Failed to start acquisition: unknown exception");
  }
}

void CameraController::receiveFrame(bool& received, std::vector<unsigned char>& buffer,
                                    common::FrameInfo& info) {
  // received is cleared first, so a caller without an adapter sees no frame.
  received = false;
  CameraAdapter* camera = adapter();
  if (!camera) return;
  common::FrameBufferView view{buffer.data(), buffer.size()};
  camera->receiveFrame(received, buffer.size(), view, info);
}

// ---------------------------------------------------------------- parameters

std::vector<Parameter> CameraController::scan() { return requireAdapter().scan(); }

Parameter CameraController::readParameter(const std::string& name) {
  return requireAdapter().readParameter(name);
}

std::vector<Parameter> CameraController::readParameters(const std::vector<std::string>& names) {
  return requireAdapter().readParameters(names);
}

void CameraController::writeParameter(const Parameter& parameter, bool skip_auto_stop) {
  CameraAdapter& camera = requireAdapter();
  bool restart = false;
  // Example: with auto-stop on and acquisition running, the camera is stopped, written and started
  // again; skip_auto_stop bypasses this.
  if (!skip_auto_stop && config_.setup.auto_stop_acq_on_par_write && acquiring_.load()) {
    LOG_INFO("Stopping acquisition before writing parameter '{}' (setup.auto_stop_acq_on_par_write=true)",
             parameter.GetName());
    stopAcquisition();
    restart = true;
  }
  try {
    camera.writeParameter(parameter);
    enforceExpoRateConstraint();
  } catch (...) {
    if (restart) {
      LOG_INFO("Restarting acquisition after failed parameter write '{}'", parameter.GetName());
      restartAfterFailure();
    }
    throw;
  }
  if (restart) {
    LOG_INFO("Restarting acquisition after parameter write '{}'", parameter.GetName());
    // A failing restart after a successful write propagates to the caller.
    startAcquisition();
  }
}

void CameraController::enforceExpoRateConstraint() {
  if (!config_.setup.auto_adjust_expo_time_rate) return;
  CameraAdapter* camera = adapter();
  if (!camera) return;
  const common::BasicParams basic = camera->getBasicParams();
  // Example: at 50 Hz the period is 0.02 s, so an exposure of 0.03 s logs a warning suggesting
  // 33.3333 Hz; nothing is written to the camera.
  if (basic.frame_rate > 0 && basic.expo_time > 0 && 1.0 / basic.frame_rate < basic.expo_time) {
    LOG_WARNING("expo_time={:.4f}s exceeds frame_period={:.4f}s \u2014 frame rate should be reduced to {:.4f} Hz",
                basic.expo_time, 1.0 / basic.frame_rate, 1.0 / basic.expo_time);
  }
}

void CameraController::applySetValues() {
  CameraAdapter* camera = adapter();
  if (!camera) {
    LOG_ERROR("Cannot apply set values: adapter not connected");
    return;
  }
  LOG_INFO("Applying {} set values", config_.set_values.size());
  bool restart = false;
  if (config_.setup.auto_stop_acq_on_par_write && acquiring_.load()) {
    LOG_INFO("Stopping acquisition before applying set values (setup.auto_stop_acq_on_par_write=true)");
    stopAcquisition();
    restart = true;
  }
  try {
    for (const auto& [name, text] : config_.set_values) applySetValue(*camera, name, text);
  } catch (...) {
    if (restart) {
      LOG_INFO("Restarting acquisition after set_values apply");
      restartAfterFailure();
    }
    throw;
  }
  if (restart) {
    LOG_INFO("Restarting acquisition after set_values apply");
    startAcquisition();
  }
  LOG_INFO("Set values application complete");
}

void CameraController::applySetValue(CameraAdapter& camera, const std::string& name,
                                     const std::string& text) {
  try {
    camera.writeParameter(setValueParameter(name, text));
    LOG_INFO("  {} = {} [OK]", name, text);
    enforceExpoRateConstraint();
  } catch (const std::exception& e) {
    // A write-protected failure is downgraded to a warning only when ignore_write_protected_pars
    // is set; neither case stops the remaining values.
    if (isWriteProtectedError(e.what()) && config_.setup.ignore_write_protected_pars) {
      LOG_WARNING("  {} = {} [SKIPPED: write-protected]", name, text);
    } else {
      LOG_ERROR("  {} = {} [FAILED: {}]", name, text, e.what());
    }
  } catch (...) {
    LOG_ERROR("  {} = {} [FAILED: unknown exception]", name, text);
  }
}

// ---------------------------------------------------------------- names

std::string CameraController::resolveCameraName(const std::string& name) const { return name; }

std::string CameraController::resolveGenericName(const std::string& name) const { return name; }

}  // namespace vistar::server
