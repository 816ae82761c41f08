#pragma once
// The server's single gateway to the camera: loads the adapter plug-in on the first
// connection, configures it, starts and stops acquisition, and reads and writes
// parameters with the server's safety rules.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vistar/common/camera_adapter.hpp"
#include "vistar/server/adapter_loader.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class CameraController {
 public:
  explicit CameraController(const ServerConfig& config);
  // Disconnects (ignoring errors) and destroys the adapter, then closes its library.
  ~CameraController();

  CameraController(const CameraController&) = delete;
  CameraController& operator=(const CameraController&) = delete;

  // Loads and initialises the adapter on first use, connects it and applies the
  // pre-configuration. False when loading or connecting failed (logged). An exception
  // from the adapter's initialise is passed on.
  bool connect();
  // Closes the camera; the adapter stays loaded. Errors are logged, not passed on.
  void disconnect();

  bool isConnected() const;
  std::string getProtocol() const;
  // "Acquiring" or "Idle".
  std::string getState() const;
  common::BasicParams getBasicParams() const;
  common::AcquisitionState getAcquisitionState() const;
  common::NativeParameterDocument getNativeParameterDocument() const;

  // Throws std::runtime_error("Adapter not connected") without an adapter; adapter
  // errors are logged and passed on.
  void startAcquisition();
  // Errors are logged, not passed on.
  void stopAcquisition();

  // These throw std::runtime_error("Adapter not connected") without an adapter.
  std::vector<common::Parameter> scan();
  common::Parameter readParameter(const std::string& name);
  std::vector<common::Parameter> readParameters(const std::vector<std::string>& names);

  // Writes one parameter. Unless `skip_auto_stop`, a running acquisition is stopped
  // around the write when setup.auto_stop_acq_on_par_write is set, and restarted
  // afterwards also when the write fails. The write's error is passed on.
  void writeParameter(const common::Parameter& parameter, bool skip_auto_stop);

  // Writes every configured set value, in name order, reporting each one.
  void applySetValues();

  // Warns when the exposure time exceeds the frame period; never writes.
  void enforceExpoRateConstraint();

  // Lets the adapter fill `buffer` (never resized here) with at most one frame.
  void receiveFrame(bool& received, std::vector<unsigned char>& buffer, common::FrameInfo& info);

  // Translations between generic and camera parameter names (the identity).
  std::string resolveCameraName(const std::string& name) const;
  std::string resolveGenericName(const std::string& name) const;

 private:
  // The adapter, or null before a successful load. Once set, it stays until destruction.
  common::CameraAdapter* adapter() const { return adapter_view_.load(std::memory_order_acquire); }
  // The adapter, or std::runtime_error("Adapter not connected").
  common::CameraAdapter& requireAdapter() const;

  bool loadAdapter();
  void initialiseAdapter(common::CameraAdapter& adapter);
  void applyPreconfig(common::CameraAdapter& adapter);
  void writePreconfigValue(common::CameraAdapter& adapter, const std::string& name,
                           const std::string& text);
  void applySetValue(common::CameraAdapter& adapter, const std::string& name,
                     const std::string& text);
  // Restarts acquisition after a failed write; a failure to restart is logged by
  // startAcquisition and does not replace the write's own error.
  void restartAfterFailure() noexcept;

  const ServerConfig config_;
  std::unique_ptr<AdapterLoader> loader_;
  std::unique_ptr<common::CameraAdapter> adapter_;
  std::atomic<bool> acquiring_{false};

  // Readers on other threads see the adapter through this pointer; it is published
  // once, after the adapter is fully set up for connecting.
  std::atomic<common::CameraAdapter*> adapter_view_{nullptr};
  // Serialises connect(), the only place that loads and sets the adapter.
  std::mutex connect_mutex_;
};

}  // namespace vistar::server
