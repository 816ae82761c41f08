#pragma once
// A JPEG preview of one plane of an image HDU of any FITS file: the plane is read as
// 32-bit floats, stretched to 8 bits between its finite minimum and maximum, and
// encoded at full size.

#include <cstdint>
#include <string>
#include <vector>

#include "recording/files/fits_input.hpp"

namespace vistar::server {

struct PlanePreview {
  std::string error;  // the answer's message when no preview was made
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t depth = 0;  // NAXIS3, or 1 for an image of fewer axes
  std::int64_t plane = 0;  // the plane shown: the one asked for, limited to 0 .. depth - 1
  std::vector<std::uint8_t> jpeg;
};

// The preview of plane `frame` of HDU `hdu` (the primary HDU for 1 or less).
PlanePreview previewPlane(const FitsInput& file, int hdu, std::int64_t frame);

// One byte per pixel: (v - min) * 255 / range, truncated, with min and max taken over
// the finite pixels and range = max - min (1 when that is not positive). A pixel that
// is not a finite number is 0 (black), as is every pixel of a plane without a finite one.
std::vector<std::uint8_t> stretchFinitePixels(const std::vector<float>& pixels);

}  // namespace vistar::server
