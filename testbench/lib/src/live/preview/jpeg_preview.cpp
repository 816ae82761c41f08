// JPEG previews of frames, encoded in memory by libjpeg-turbo as one-component grey
// JPEG files.

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "live/preview/jpeg_halves.hpp"
#include "live/preview/split_rows.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

// The largest side libjpeg-turbo encodes (its JPEG_MAX_DIMENSION; a JPEG frame header
// could hold 65535).
constexpr std::int32_t kMaxJpegSide = 65500;

struct CompressorRelease {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Compressor = std::unique_ptr<void, CompressorRelease>;

struct JpegBufferRelease {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using JpegBuffer = std::unique_ptr<unsigned char, JpegBufferRelease>;

}  // namespace

void jpegWriteCallback(void* context, void* data, int size) {
  if (context == nullptr || data == nullptr || size <= 0) return;
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

namespace {

// Images of at least this many pixels are encoded in two halves on two threads.
constexpr std::uint64_t kHalvesFromPixels = std::uint64_t{1} << 17;

// One JPEG file of `height` rows of `width` grey pixels; empty when the encoder fails.
std::vector<std::uint8_t> encodeGrayRows(const std::uint8_t* rows, std::int32_t width, std::int32_t height,
                                         int quality) {
  const Compressor compressor(tjInitCompress());
  if (!compressor) {
    LOG_ERROR("JPEG encoder could not be created: {}", tjGetErrorStr2(nullptr));
    return {};
  }
  unsigned char* buffer = nullptr;  // allocated by the encoder, released by `owned`
  unsigned long size = 0;
  const int status = tjCompress2(compressor.get(), rows, width, width, height, TJPF_GRAY, &buffer, &size,
                                 TJSAMP_GRAY, quality, 0);
  const JpegBuffer owned(buffer);
  if (status != 0) {
    LOG_WARNING("JPEG encoding of a {}x{} image failed: {}", width, height, tjGetErrorStr2(compressor.get()));
    return {};
  }
  return std::vector<std::uint8_t>(buffer, buffer + size);
}

// The top rows and the rest encoded at once, then joined; the whole image in one go when
// the halves cannot be joined.
std::vector<std::uint8_t> encodeGrayInHalves(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                             std::int32_t seam_row, int quality) {
  std::vector<std::uint8_t> halves[2];
  preview::splitRows(2, true, [&](std::size_t first, std::size_t last) {
    for (std::size_t half = first; half < last; ++half) {
      halves[half] = half == 0 ? encodeGrayRows(image, width, seam_row, quality)
                               : encodeGrayRows(image + static_cast<std::size_t>(seam_row) * width, width,
                                                height - seam_row, quality);
    }
  });
  if (halves[0].empty() || halves[1].empty()) return {};
  std::vector<std::uint8_t> joined = preview::joinJpegHalves(halves[0], halves[1], width, seam_row, height);
  return joined.empty() ? encodeGrayRows(image, width, height, quality) : joined;
}

}  // namespace

std::vector<std::uint8_t> encodeGrayToJpeg(const std::vector<std::uint8_t>& image,
                                           std::int32_t width, std::int32_t height, int quality) {
  if (width <= 0 || height <= 0 || width > kMaxJpegSide || height > kMaxJpegSide) return {};
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > static_cast<std::uint64_t>(INT_MAX) || image.size() < pixels) return {};
  quality = std::clamp(quality, 1, 100);
  const std::int32_t seam_row = pixels >= kHalvesFromPixels ? preview::jpegSeamRow(width, height) : 0;
  if (seam_row > 0) return encodeGrayInHalves(image.data(), width, height, seam_row, quality);
  return encodeGrayRows(image.data(), width, height, quality);
}

std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, int quality, std::int32_t max_width,
                                            std::int32_t max_height, const PreviewStretch& stretch,
                                            std::int32_t& out_width, std::int32_t& out_height) {
  const std::vector<std::uint8_t> image = previewGray(frame, stretch, max_width, max_height, out_width, out_height);
  if (image.empty()) return {};
  return encodeGrayToJpeg(image, out_width, out_height, quality);
}

std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, int quality,
                                            std::int32_t max_width, std::int32_t max_height,
                                            std::int32_t& out_width, std::int32_t& out_height) {
  return encodeFrameToJpeg(frame, quality, max_width, max_height, PreviewStretch{}, out_width, out_height);
}

}  // namespace vistar::server
