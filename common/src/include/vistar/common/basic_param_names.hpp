#pragma once

#include <string>

namespace vistar::common {

// The camera's own names of the eight basic acquisition values.
struct BasicParamNames {
  std::string expo_time;
  std::string frame_rate;
  std::string width;
  std::string height;
  std::string offset_x;
  std::string offset_y;
  std::string bin_x;
  std::string bin_y;
};

}  // namespace vistar::common
