#pragma once
// The adapter properties (adapter.properties) the Aravis adapter understands.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "vistar/common/parameter.hpp"

namespace vistar::aravis {

struct AravisProperties {
  std::optional<std::int64_t> packet_size;   // GigE packet size, bytes; none: negotiated with the camera
  std::optional<std::int64_t> packet_delay;  // GigE inter-packet delay, ns; none: the camera's
  std::int64_t stream_buffers = 16;          // buffers in the stream's pool

  static constexpr std::int64_t kMinPacketSize = 576;
  static constexpr std::int64_t kMaxPacketSize = 65500;
  static constexpr std::int64_t kMaxStreamBuffers = 1024;
};

// The properties from their configured values (texts, or numbers); "profile" is
// accepted and ignored, any other unknown name is logged and ignored. Throws
// std::runtime_error naming the property for a value that is not a whole number in
// its range.
AravisProperties parseProperties(const std::map<std::string, common::ParameterValue>& properties);

}  // namespace vistar::aravis
