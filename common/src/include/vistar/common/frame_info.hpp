#pragma once
// What the adapter reports about each frame it delivers.

#include <cstdint>
#include <map>
#include <string>

#include "vistar/common/parameter.hpp"

namespace vistar::common {

struct FrameInfo {
  std::int32_t aux0 = 0;  // copied by the server, not interpreted
  std::int32_t aux1 = 0;  // copied by the server, not interpreted
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t frame_id = 0;
  std::uint64_t timestamp = 0;  // camera time, nanoseconds
  double expo_time = 0.0;       // microseconds
  DataType data_type = nubra::fnd::datatype::Unspecified;
  std::uint64_t data_size = 0;  // bytes; 0 means width * height * bytes per pixel
  std::map<std::string, ParameterValue> metadata;
};

}  // namespace vistar::common
