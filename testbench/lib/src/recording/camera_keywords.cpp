/*
 * Reads a fixed list of camera parameters and turns each into a header keyword, dropping any whose
 * value cannot be read or does not fit the keyword's kind. cameraKeywordSources pairs each keyword
 * with its parameter, comment and kind. readCameraKeywords reads each parameter, keywordValue
 * converts it by kind through numberOf, and commentOf appends the parameter's unit. A failure on
 * one parameter skips only that keyword.
 */
#include "recording/camera_keywords.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "nubra/fnd/log.hpp"
#include "recording/header_keywords.hpp"
#include "vistar/common/number_text.hpp"
#include "vistar/server/camera_controller.hpp"

namespace vistar::server {
namespace {

using Kind = CameraKeywordSource::Kind;

// The parameter's number: a number as it is, a text only when the whole of it is one.
// A float is taken through its shortest text, so that 0.1f is written as 0.1.
std::optional<double> numberOf(const common::Parameter& parameter) {
  const common::ParameterValue& value = parameter.value;
  // Only Real and Whole kinds reach here, and a bool yields no number for either of them.
  if (std::holds_alternative<bool>(value)) return std::nullopt;
  if (const auto* whole = std::get_if<int>(&value)) return static_cast<double>(*whole);
  // NaN and infinities yield nothing.
  if (const auto* real = std::get_if<double>(&value)) return std::isfinite(*real) ? std::optional(*real) : std::nullopt;
  // Any other alternative is taken as its text and parsed as a whole, so a text such as "12 dB"
  // yields nothing.
  const auto number = common::ParseNumberText(parameter.GetValueAsString());
  if (!number) return std::nullopt;
  if (const auto* whole = std::get_if<int>(&*number)) return static_cast<double>(*whole);
  return std::get<double>(*number);
}

std::optional<KeywordValue> keywordValue(const common::Parameter& parameter, Kind kind) {
  if (kind == Kind::Text) {
    std::string text = parameter.GetValueAsString();
    // Text that textValueRefusal rejects is dropped, not altered.
    if (textValueRefusal(text)) return std::nullopt;
    return KeywordValue(std::move(text));
  }
  const std::optional<double> number = numberOf(parameter);
  if (!number) return std::nullopt;
  if (kind == Kind::Real) return KeywordValue(*number);
  // Binning and offsets are whole numbers; a fraction is no reading of them.
  if (*number != std::trunc(*number) || std::fabs(*number) > 9.0e15) return std::nullopt;
  return KeywordValue(static_cast<std::int64_t>(*number));
}

std::string commentOf(const CameraKeywordSource& source, const common::Parameter& parameter) {
  std::string comment = source.comment;
  const std::string unit = parameter.metadata ? parameter.metadata->unit : "";
  // A unit is appended only when it is present and acceptable as text. For example, "Sensor
  // temperature" with unit "C" becomes "Sensor temperature (C)".
  if (!unit.empty() && !textValueRefusal(unit)) comment += " (" + unit + ")";
  return comment;
}

}  // namespace

const std::vector<CameraKeywordSource>& cameraKeywordSources() {
  // The list is built once, on first use, and its order is the order of the returned keywords.
  static const std::vector<CameraKeywordSource> kSources = {
      {"GAIN", "Gain", "Camera gain", Kind::Real},
      {"XBINNING", "BinningHorizontal", "Binning factor along X", Kind::Whole},
      {"YBINNING", "BinningVertical", "Binning factor along Y", Kind::Whole},
      {"XORGSUBF", "OffsetX", "Subframe origin on X axis", Kind::Whole},
      {"YORGSUBF", "OffsetY", "Subframe origin on Y axis", Kind::Whole},
      {"CCD-TEMP", "DeviceTemperature", "Sensor temperature", Kind::Real},
      {"INSTRUME", "DeviceModelName", "Camera model", Kind::Text},
  };
  return kSources;
}

HeaderKeywords readCameraKeywords(CameraController& camera) {
  HeaderKeywords keywords;
  // A disconnected camera gives an empty list, not an error.
  if (!camera.isConnected()) return keywords;
  for (const CameraKeywordSource& source : cameraKeywordSources()) {
    try {
      // Each parameter is read on its own, so a read that throws skips only its keyword and is
      // logged at debug level.
      const common::Parameter parameter = camera.readParameter(source.parameter);
      if (std::optional<KeywordValue> value = keywordValue(parameter, source.kind)) {
        keywords.push_back(HeaderKeyword{source.keyword, std::move(*value), commentOf(source, parameter)});
      } else {
        LOG_DEBUG("Recording: {} not written: {} reads '{}'", source.keyword, source.parameter,
                  parameter.GetValueAsString());
      }
    } catch (const std::exception& error) {
      LOG_DEBUG("Recording: {} not written: {} cannot be read: {}", source.keyword, source.parameter, error.what());
    }
  }
  LOG_INFO("Recording: {} of {} header keywords read from the camera", keywords.size(),
           cameraKeywordSources().size());
  return keywords;
}

}  // namespace vistar::server
