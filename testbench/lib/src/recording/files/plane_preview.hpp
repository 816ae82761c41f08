#pragma once
// A JPEG preview of one plane of an image HDU of any FITS file. The plane is read in
// chunks of rows as 32-bit floats and shrunk as it goes (whole n x n blocks averaged,
// non-finite pixels left out) to fit kMaxPreviewSide, so the memory it takes is the
// preview's plus one chunk, whatever the plane's size; the bytes the plane needs are
// checked against the file first. The preview is stretched to 8 bits between its
// finite minimum and maximum, or between two percentiles of its finite pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "recording/files/fits_input.hpp"
#include "vistar/server/preview_stretch.hpp"

namespace vistar::server {

// Planes wider or higher than this are shrunk by the smallest whole factor that fits.
inline constexpr std::int64_t kMaxPreviewSide = 2048;

struct PlanePreview {
  std::string error;  // the answer's message when no preview was made
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t depth = 0;  // NAXIS3, or 1 for an image of fewer axes
  std::int64_t plane = 0;  // the plane shown: the one asked for, limited to 0 .. depth - 1
  std::vector<std::uint8_t> jpeg;
};

// The preview of plane `frame` of HDU `hdu` (the primary HDU for 1 or less).
PlanePreview previewPlane(const FitsInput& file, std::int64_t hdu, std::int64_t frame, const PreviewStretch& stretch);

// One byte per pixel: (v - min) * 255 / range, truncated, with min and max taken over
// the finite pixels and range = max - min (1 when that is not positive). A pixel that
// is not a finite number is 0 (black), as is every pixel of a plane without a finite one.
std::vector<std::uint8_t> stretchFinitePixels(const std::vector<float>& pixels);

// One byte per pixel between the `low` and `high` percentiles of the finite pixels
// (the live view's percentile stretch); a pixel that is not a finite number is 0.
std::vector<std::uint8_t> stretchPercentilePixels(const std::vector<float>& pixels, double low, double high);

}  // namespace vistar::server
