// A plug-in whose factory fails by returning null.
#include "vistar/common/camera_adapter.hpp"

VISTAR_ADAPTER_EXPORT vistar::common::CameraAdapter* CreateAdapter() { return nullptr; }
