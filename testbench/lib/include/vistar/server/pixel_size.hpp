#pragma once

#include <cstdint>

#include "nubra/fnd/data_type.hpp"

namespace vistar::server {

// Bytes of one pixel of the given type: 2 for 16-bit, 4 for 32-bit and Float, 8 for
// 64-bit and Double, 1 for every other type.
int bytesPerSample(nubra::fnd::DataType type);

// width * height * bytesPerSample in 64 bits; negative when a dimension is negative or
// the count does not fit in 64 bits (-1).
std::int64_t frameByteCount(std::int32_t width, std::int32_t height, nubra::fnd::DataType type);

}  // namespace vistar::server
