/*
 * Turns typed sample vectors into the raw byte buffers of server DataFrames, so preview tests can
 * build frames of any pixel type, including frames whose buffer does not match their size.
 */
#pragma once
// Builds frames for the preview tests from typed samples.

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "vistar/server/data_frame.hpp"

namespace vistar::test {

// Samples of floating-point frames that are not numbers.
inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

template <typename T>
std::vector<std::uint8_t> sampleBytes(const std::vector<T>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(T));
  // An empty vector's data() may be null, and memcpy with a null pointer is undefined even for
  // zero bytes.
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Nothing here checks the bytes against width, height or type, so tests can build short or
// oversized buffers.
inline server::DataFrame makeFrame(nubra::fnd::DataType type, std::int32_t width,
                                   std::int32_t height, std::vector<std::uint8_t> bytes) {
  server::DataFrame frame;
  frame.data_type = type;
  frame.width = width;
  frame.height = height;
  frame.data = std::move(bytes);
  return frame;
}

template <typename T>
server::DataFrame makeFrame(nubra::fnd::DataType type, std::int32_t width, std::int32_t height,
                            const std::vector<T>& samples) {
  return makeFrame(type, width, height, sampleBytes(samples));
}

}  // namespace vistar::test
