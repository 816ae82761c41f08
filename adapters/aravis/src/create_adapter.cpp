// The plug-in's factory: the one symbol the library exports.

#include <new>

#include "aravis_adapter.hpp"

VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateAdapter() {
  return new (std::nothrow) vistar::aravis::AravisAdapter();
}
