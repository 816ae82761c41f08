#include "vistar/server/adapter_loader.hpp"

#include <dlfcn.h>

#include <iostream>

namespace vistar::server {

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;

// Where a library that dlopen cannot find by its configured name is looked for next.
constexpr const char* kFallbackDirectories[] = {"/usr/lib64/", "/usr/local/lib64/"};

std::string dlErrorText() {
  const char* error = dlerror();
  return error ? error : "";
}

// dlopen of the configured name, then of each fallback candidate; null if all fail.
void* openLibrary(const std::string& library) {
  void* handle = dlopen(library.c_str(), kOpenFlags);
  if (handle) return handle;
  for (const char* directory : kFallbackDirectories) {
    const std::string candidate = directory + library;
    handle = dlopen(candidate.c_str(), kOpenFlags);
    if (handle) {
      std::cout << "Loaded adapter from: " << candidate << std::endl;
      return handle;
    }
  }
  return nullptr;
}

}  // namespace

AdapterLoader::~AdapterLoader() {
  if (handle_) dlclose(handle_);
}

common::CameraAdapter* AdapterLoader::load(const AdapterConfig& config) {
  // The earlier library is released only after the new one is open, so reloading
  // the same plug-in does not unmap and remap it.
  void* previous = handle_;
  handle_ = openLibrary(config.library);
  if (previous) dlclose(previous);

  if (!handle_) {
    std::cerr << "Failed to load adapter library '" << config.library << "': " << dlErrorText()
              << std::endl;
    return nullptr;
  }
  std::cout << "Successfully loaded library: " << config.library << std::endl;

  dlerror();
  void* symbol = dlsym(handle_, config.factory_symbol.c_str());
  std::string symbol_error = dlErrorText();
  if (symbol_error.empty() && !symbol) symbol_error = "the symbol's address is null";
  common::CameraAdapter* adapter = nullptr;
  if (!symbol_error.empty()) {
    std::cerr << "Failed to find factory symbol '" << config.factory_symbol << "': " << symbol_error
              << std::endl;
  } else {
    auto factory = reinterpret_cast<common::CreateAdapterFunction>(symbol);
    adapter = factory();
    if (adapter) {
      std::cout << "Adapter created successfully" << std::endl;
      return adapter;
    }
    std::cerr << "Factory function returned nullptr" << std::endl;
  }
  dlclose(handle_);
  handle_ = nullptr;
  return nullptr;
}

std::string AdapterLoader::getLastError() { return dlErrorText(); }

}  // namespace vistar::server
