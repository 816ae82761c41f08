// JPEG previews of frames, encoded in memory by libjpeg-turbo as one-component grey
// JPEG files.

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

std::vector<std::uint8_t> encodeGrayToJpeg(const std::vector<std::uint8_t>& image,
                                           std::int32_t width, std::int32_t height, int quality) {
  if (width <= 0 || height <= 0 || width > kMaxJpegSide || height > kMaxJpegSide) return {};
  const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (pixels > static_cast<std::uint64_t>(INT_MAX) || image.size() < pixels) return {};

  const Compressor compressor(tjInitCompress());
  if (!compressor) {
    LOG_ERROR("JPEG encoder could not be created: {}", tjGetErrorStr2(nullptr));
    return {};
  }
  unsigned char* buffer = nullptr;  // allocated by the encoder, released by `owned`
  unsigned long size = 0;
  const int status = tjCompress2(compressor.get(), image.data(), width, width, height, TJPF_GRAY, &buffer, &size,
                                 TJSAMP_GRAY, std::clamp(quality, 1, 100), 0);
  const JpegBuffer owned(buffer);
  if (status != 0) {
    LOG_WARNING("JPEG encoding of a {}x{} image failed: {}", width, height, tjGetErrorStr2(compressor.get()));
    return {};
  }
  return std::vector<std::uint8_t>(buffer, buffer + size);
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
