#pragma once
// One captured frame, shared by pointer from capture to publishing and recording.
// Never changed after the capture thread has queued it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nubra/fnd/data_type.hpp"
#include "vistar/common/parameter.hpp"

namespace vistar::server {

struct DataFrame {
  std::vector<std::uint8_t> data;  // pixel bytes, rows without gaps
  std::int32_t aux0 = 0;
  std::int32_t aux1 = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t frame_id = 0;
  std::int64_t camera_timestamp = 0;  // nanoseconds
  double expo_time = 0.0;             // microseconds
  nubra::fnd::DataType data_type = nubra::fnd::datatype::Unspecified;
  std::int64_t data_size = 0;  // as the adapter reported it; 0 when it was computed
  std::int64_t received_unix_ns = 0;  // UTC (ns since 1970) when the capture thread received it; 0: unknown
  std::map<std::string, vistar::common::ParameterValue> metadata;
};

using DataFramePtr = std::shared_ptr<DataFrame>;

}  // namespace vistar::server
