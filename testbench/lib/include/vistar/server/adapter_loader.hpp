#pragma once
// Opens a camera adapter plug-in and obtains the adapter from its factory function.

#include <string>

#include "vistar/common/camera_adapter.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class AdapterLoader {
 public:
  AdapterLoader() = default;
  // Closes the library, if one is open. The adapter is not destroyed here: its
  // owner must destroy it before the loader goes.
  ~AdapterLoader();

  AdapterLoader(const AdapterLoader&) = delete;
  AdapterLoader& operator=(const AdapterLoader&) = delete;

  // Opens config.library (trying /usr/lib64/ and /usr/local/lib64/ in front of it when
  // the plain name fails) and calls its factory config.factory_symbol. Returns the new
  // adapter, which the caller owns, or null; progress and failures are written to
  // standard output and standard error. On success the library stays open; on
  // failure the loader holds none. A library held from an earlier load is released,
  // so any adapter made from it must already be destroyed.
  common::CameraAdapter* load(const AdapterConfig& config);

  // The pending dynamic-loading error, or "" when there is none. Reading clears it.
  std::string getLastError();

  // True while a library is open.
  bool isLoaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace vistar::server
