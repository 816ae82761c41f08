#pragma once
// Header keywords taken from the camera once when a recording session starts: each
// written only when the camera has the parameter and it can be read as the keyword's
// kind of value.

#include <vector>

#include "vistar/server/header_keyword.hpp"

namespace vistar::server {

class CameraController;

struct CameraKeywordSource {
  enum class Kind { Text, Whole, Real };
  const char* keyword;    // "GAIN"
  const char* parameter;  // the camera's "Gain"
  const char* comment;    // the unit, when the camera gives one, is added in brackets
  Kind kind;
};

// GAIN, XBINNING, YBINNING, XORGSUBF, YORGSUBF, CCD-TEMP and INSTRUME, in this order.
const std::vector<CameraKeywordSource>& cameraKeywordSources();

// One read of each parameter; a parameter the camera lacks, cannot read or gives in a
// form that does not fit its keyword is left out (logged at DEBUG). Nothing when the
// camera is not connected.
HeaderKeywords readCameraKeywords(CameraController& camera);

}  // namespace vistar::server
