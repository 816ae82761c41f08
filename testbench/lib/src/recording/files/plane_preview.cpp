#include "recording/files/plane_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

constexpr int kJpegQuality = 90;
// A JPEG side is at most 65535 pixels; a larger plane cannot be previewed, and planes
// above 2^28 pixels (1 GiB of floats) are not read at all.
constexpr std::int64_t kMaxSide = 65535;
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

}  // namespace

std::vector<std::uint8_t> stretchFinitePixels(const std::vector<float>& pixels) {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  for (const float v : pixels) {
    if (!std::isfinite(v)) continue;
    min = std::min(min, static_cast<double>(v));
    max = std::max(max, static_cast<double>(v));
  }
  std::vector<std::uint8_t> bytes(pixels.size(), 0);
  if (!(max >= min)) return bytes;  // no finite pixel
  const double range = max > min ? max - min : 1.0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const float v = pixels[i];
    if (!std::isfinite(v)) continue;
    const double scaled = (static_cast<double>(v) - min) * 255.0 / range;
    bytes[i] = static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
  }
  return bytes;
}

PlanePreview previewPlane(const FitsInput& file, int hdu, std::int64_t frame) {
  PlanePreview preview;
  int status = 0;
  if (hdu > 1) {
    int type = 0;
    if (fits_movabs_hdu(file.get(), hdu, &type, &status) != 0) {
      preview.error = "Invalid HDU number";
      return preview;
    }
  }
  int naxis = 0;
  LONGLONG sizes[3] = {0, 0, 0};
  fits_get_img_dim(file.get(), &naxis, &status);
  if (naxis > 0) fits_get_img_sizell(file.get(), std::min(naxis, 3), sizes, &status);
  preview.width = sizes[0];
  preview.height = sizes[1];
  preview.depth = naxis > 2 ? sizes[2] : 1;
  if (status != 0 || preview.width < 1 || preview.height < 1 || preview.depth < 1 || preview.width > kMaxSide ||
      preview.height > kMaxSide || preview.width * preview.height > kMaxPixels) {
    preview.error = "Invalid image dimensions";
    return preview;
  }
  preview.plane = std::clamp<std::int64_t>(frame, 0, preview.depth - 1);

  const std::int64_t count = preview.width * preview.height;
  std::vector<float> pixels(static_cast<std::size_t>(count));
  float null_value = 0.0f;  // 0: values are taken as they are, without null checks
  int any_null = 0;
  fits_read_img(file.get(), TFLOAT, preview.plane * count + 1, count, &null_value, pixels.data(), &any_null,
                &status);
  if (status != 0) {
    preview.error = "Failed to read image data";
    return preview;
  }
  preview.jpeg = encodeGrayToJpeg(stretchFinitePixels(pixels), static_cast<std::int32_t>(preview.width),
                                  static_cast<std::int32_t>(preview.height), kJpegQuality);
  if (preview.jpeg.empty()) preview.error = "JPEG encoding failed";
  return preview;
}

}  // namespace vistar::server
