#pragma once
// Turns pixels in the machine's byte order into the big-endian form FITS stores.

#include <cstddef>
#include <cstdint>

namespace vistar::server {

enum class FitsEncoding {
  Bytes,         // 8-bit pixels, copied
  Swap16,        // 16-bit signed
  Swap16Offset,  // 16-bit unsigned, stored signed with BZERO 32768 (top bit flipped)
  Swap32,        // 32-bit signed or float
  Swap32Offset,  // 32-bit unsigned, stored signed with BZERO 2147483648
  Swap64,        // 64-bit signed or double
};

// Writes `elements` pixels of `in` (machine order, any alignment) to `out` in FITS
// form. The ranges must not overlap.
void toFitsByteOrder(const std::uint8_t* in, std::uint8_t* out, std::size_t elements, FitsEncoding encoding);

}  // namespace vistar::server
