// Names of the preview stretches and the stretch of a web_interface configuration.

#include "vistar/server/preview_stretch.hpp"

namespace vistar::server {
namespace {

constexpr std::string_view kMinMax = "minmax";
constexpr std::string_view kPercentile = "percentile";

}  // namespace

const char* stretchModeName(StretchMode mode) {
  // Both views wrap string literals, so data() points at NUL-terminated text; any mode other than
  // Percentile is named "minmax".
  return mode == StretchMode::Percentile ? kPercentile.data() : kMinMax.data();
}

std::optional<StretchMode> parseStretchMode(std::string_view name) {
  if (name == kMinMax) return StretchMode::MinMax;
  if (name == kPercentile) return StretchMode::Percentile;
  return std::nullopt;
}

PreviewStretch previewStretch(const WebInterfaceConfig& web) {
  PreviewStretch stretch;
  // An unknown or empty name falls back to the min/max stretch instead of failing.
  stretch.mode = parseStretchMode(web.stretch).value_or(StretchMode::MinMax);
  // Percentiles are taken only as a pair; any other count leaves both at PreviewStretch's
  // defaults.
  if (web.stretch_percentiles.size() == 2) {
    stretch.low_percentile = web.stretch_percentiles[0];
    stretch.high_percentile = web.stretch_percentiles[1];
  }
  return stretch;
}

}  // namespace vistar::server
