// The plug-in's factory: the one symbol the library exports.

#include <dlfcn.h>

#include <new>

#include "aravis_adapter.hpp"

namespace {

// GLib cannot forget the types a library registers with it: libaravis stays loaded for
// the life of the process, also when this plug-in is unloaded, so that GLib (and a later
// load of the plug-in) never reaches into code that is gone.
void keepAravisLoaded() {
  static const bool kept = [] { return ::dlopen("libaravis-0.8.so.0", RTLD_NOW | RTLD_NODELETE) != nullptr; }();
  static_cast<void>(kept);
}

}  // namespace

VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateAdapter() {
  keepAravisLoaded();
  return new (std::nothrow) vistar::aravis::AravisAdapter();
}
