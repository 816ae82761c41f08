#pragma once
// How a live-view preview maps a frame's samples to grey levels: between the frame's
// own minimum and maximum, or between two percentiles of its finite samples, so that a
// few hot pixels do not push faint content down to black.

#include <optional>
#include <string_view>

#include "vistar/server/server_config.hpp"

namespace vistar::server {

enum class StretchMode { MinMax, Percentile };

struct PreviewStretch {
  StretchMode mode = StretchMode::MinMax;
  // Percentiles (0..100, low below high) of the black and white points; Percentile only.
  double low_percentile = 0.5;
  double high_percentile = 99.5;
};

// "minmax" or "percentile", as written in the configuration and the live image message.
const char* stretchModeName(StretchMode mode);
// The mode of that name, or nothing for any other text.
std::optional<StretchMode> parseStretchMode(std::string_view name);

// The stretch a validated web_interface section asks for.
PreviewStretch previewStretch(const WebInterfaceConfig& web);

}  // namespace vistar::server
