#pragma once
// The camera adapter contract shared by the server and the adapter plug-ins.
//
// A plug-in is a shared library that exports a factory function with C linkage
// (default name "CreateAdapter", configurable with adapter.factory_symbol):
//
//     VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateAdapter();
//
// The factory takes no arguments and returns a new adapter, or null on failure.
// Ownership passes to the caller, who destroys the adapter through its virtual
// destructor while the plug-in library is still open, and only then closes it.
//
// The server calls the virtual operations by their position in the table of
// virtual functions, so a plug-in built separately must be compiled against this
// header unchanged: never reorder, insert or remove a virtual operation.
//
// Lifecycle as the server drives it: created by the factory; `uri` and `timeout`
// assigned; `initialise` at most once, before the first `connect`, and only when
// there are adapter properties or a profile; then any number of connect/disconnect
// pairs on the same object, with acquisition started and stopped while connected;
// finally `disconnect` (its exceptions ignored) and destruction.
//
// Thread safety: the server has no lock of its own around the adapter. The capture
// thread (receiveFrame, getAcquisitionState), the telemetry thread (scan,
// readParameters) and the HTTP worker threads (every parameter and acquisition
// operation) call in concurrently, so every operation must be safe to call at any
// time from any thread.
//
// Failures: an operation reports failure by throwing std::exception (or a type
// derived from it); the server reads only what(). A write refused because the
// parameter is write-protected should say so with the text "write-protect" or
// "access-denied" in what(): the server can then skip such parameters instead of
// reporting them as failed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vistar/common/basic_param_names.hpp"
#include "vistar/common/frame_buffer.hpp"
#include "vistar/common/frame_info.hpp"
#include "vistar/common/parameter.hpp"
#include "vistar/common/receive_cfg.hpp"

namespace vistar::common {

// The camera's basic acquisition values, and the camera's own names for them.
struct BasicParams {
  double expo_time = 0.0;   // seconds
  double frame_rate = 0.0;  // Hz; 0 when the camera has no set rate
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::int32_t bin_x = 1;
  std::int32_t bin_y = 1;
  std::uint32_t sensor_width = 0;   // full sensor, pixels
  std::uint32_t sensor_height = 0;  // full sensor, pixels
  std::uint8_t bytes_per_pixel = 2;  // of the current pixel format
  std::uint64_t payload_size = 0;    // bytes of one frame with the current settings
  BasicParamNames names;
};

// Whether the camera is acquiring.
struct AcquisitionState {
  std::int32_t state = 0;             // 0: not acquiring; any other value: acquiring
  std::int64_t frames_delivered = 0;  // frames delivered since acquisition last started
  std::int64_t frames_requested = 0;  // frame count of a counted acquisition; 0 if unlimited
};

// The camera's own parameter description document, e.g. GenICam XML.
struct NativeParameterDocument {
  std::string content;    // the document text; empty: the adapter has none
  std::string extension;  // tells the format: ".xml", ".json", ...
};

class CameraAdapter {
 public:
  // 1. Destroys the adapter; called while the plug-in library is still open.
  virtual ~CameraAdapter() = default;

  // 2. Opens the camera. Returns its parameters by name (the server discards them).
  virtual std::map<std::string, Parameter> connect() = 0;

  // 3. Closes the camera. The same object may be connected again later.
  virtual void disconnect() = 0;

  // 4. Returns the camera to its power-up settings. Not called by the server.
  virtual void reset() {}

  // 5. True while the camera is open.
  virtual bool isConnected() const = 0;

  // 6. A short name of the camera protocol, shown to clients.
  virtual std::string getProtocol() const = 0;

  // 7. The basic acquisition values and the camera's names for them.
  virtual BasicParams getBasicParams() const = 0;

  // 8. Hands over the URI, the adapter properties (and "profile") and the timeout.
  //    Called at most once, before the first connect().
  virtual void initialise(const ReceiveCfg& config) = 0;

  // 9. Delivers at most one frame into `buffer`, whose capacity is `capacity` bytes.
  //    `received` is false on entry; set it to true only after the pixels are in the
  //    buffer and `info` is filled. Leaving it false means "no frame this time": the
  //    caller simply calls again, so do not block for long.
  virtual void receiveFrame(bool& received, std::size_t capacity, FrameBufferView& buffer,
                            FrameInfo& info) = 0;

  // 10. The current value of one parameter.
  virtual Parameter readParameter(const std::string& name) = 0;

  // 11. The current values of several parameters, in the order asked for.
  virtual std::vector<Parameter> readParameters(const std::vector<std::string>& names) = 0;

  // 12. Writes one value (name, value, DataType). A refusal because the parameter is
  //     write-protected carries "write-protect" or "access-denied" in what().
  virtual void writeParameter(const Parameter& parameter) = 0;

  // 13. Writes several values in order. Not called by the server.
  virtual void writeParameters(const std::vector<Parameter>& parameters) {
    for (const Parameter& parameter : parameters) writeParameter(parameter);
  }

  // 14. The camera's full parameter list, each parameter with its metadata.
  virtual std::vector<Parameter> scan() = 0;

  // 15. The camera's native parameter description, if it has one (else empty content).
  virtual NativeParameterDocument getNativeParameterDocument() const = 0;

  // 16. Whether the camera is acquiring (state code 0: not acquiring).
  virtual AcquisitionState getAcquisitionState() const = 0;

  // 17. Starts acquisition; with a count, the camera stops by itself after that many
  //     frames. The server always passes no count.
  virtual void startAcquisition(std::optional<std::int64_t> count) = 0;

  // 18. Stops acquisition.
  virtual void stopAcquisition() = 0;

  // Assigned by the server right after creation (when configured).
  std::string uri;       // the camera's address
  double timeout = 0.0;  // seconds
};

// Signature of the factory function a plug-in exports.
using CreateAdapterFunction = CameraAdapter* (*)();

}  // namespace vistar::common

// Marks the factory function of a plug-in: C linkage, visible from the library.
#define VISTAR_ADAPTER_EXPORT extern "C" __attribute__((visibility("default")))
