/*
 * Gives the byte size of one sample of a data type, with 1 for any type not listed, and of a whole
 * frame; 2048 × 2048 UInt16 samples come to 8388608 bytes.
 */
#include "vistar/server/pixel_size.hpp"

namespace vistar::server {

int bytesPerSample(nubra::fnd::DataType type) {
  using namespace nubra::fnd::datatype;
  switch (type) {
    case Int16:
    case UInt16: return 2;
    case Int32:
    case UInt32:
    case Float: return 4;
    case Int64:
    case UInt64:
    case Double: return 8;
    default: return 1;
  }
}

std::int64_t frameByteCount(std::int32_t width, std::int32_t height, nubra::fnd::DataType type) {
  std::int64_t bytes = 0;
  // The int32 product always fits in int64; only the multiplication by the sample size is checked,
  // and -1 means it overflowed.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(width) * height, bytesPerSample(type), &bytes)) return -1;
  return bytes;
}

}  // namespace vistar::server
