// JPEG previews of frames, encoded in memory with stb_image_write.

#include <stb/stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

// A JPEG frame header stores each side in 16 bits; the encoder indexes pixels with int.
constexpr std::int32_t kMaxJpegSide = 65535;

}  // namespace

void jpegWriteCallback(void* context, void* data, int size) {
  if (context == nullptr || data == nullptr || size <= 0) return;
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::vector<std::uint8_t> encodeGrayToJpeg(const std::vector<std::uint8_t>& image,
                                           std::int32_t width, std::int32_t height, int quality) {
  std::vector<std::uint8_t> jpeg;
  if (width <= 0 || height <= 0 || width > kMaxJpegSide || height > kMaxJpegSide) return jpeg;
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > static_cast<std::uint64_t>(INT_MAX) || image.size() < pixels) return jpeg;

  // The encoder writes in many small pieces: room for a quarter of the image avoids
  // most reallocations.
  if (image.size() / 4 > 0) jpeg.reserve(image.size() / 4);
  if (stbi_write_jpg_to_func(&jpegWriteCallback, &jpeg, width, height, 1, image.data(), quality) == 0) {
    jpeg.clear();
  }
  return jpeg;
}

std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, int quality,
                                            std::int32_t max_width, std::int32_t max_height,
                                            std::int32_t& out_width, std::int32_t& out_height) {
  std::int32_t width = frame.width;
  std::int32_t height = frame.height;
  out_width = width;
  out_height = height;
  // A frame without pixels has no preview.
  if (width <= 0 || height <= 0) return {};

  std::vector<std::uint8_t> image = normalizeToUint8(frame);
  if (max_width > 0 && max_height > 0 && (width > max_width || height > max_height)) {
    const double scale = std::min(static_cast<double>(max_height) / height,
                                  static_cast<double>(max_width) / width);
    const auto new_width = std::max<std::int32_t>(1, static_cast<std::int32_t>(width * scale));
    const auto new_height = std::max<std::int32_t>(1, static_cast<std::int32_t>(height * scale));
    image = downscaleGray(image.data(), width, height, new_width, new_height);
    width = new_width;
    height = new_height;
  }
  out_width = width;
  out_height = height;
  return encodeGrayToJpeg(image, width, height, quality);
}

}  // namespace vistar::server
