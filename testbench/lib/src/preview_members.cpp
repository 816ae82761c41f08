// CameraServer's preview operations: thin members over the stateless preview functions.

#include "vistar/server/camera_server.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {

// Forwards to the namespace function of the same name. The qualified name is needed because
// unqualified lookup inside a member finds the member itself.
std::vector<std::uint8_t> CameraServer::normalizeToUint8(const DataFrame& frame) const {
  return vistar::server::normalizeToUint8(frame);
}

// The free function gives an empty vector for a non-positive target size, and an all-zero target
// image when the source is null or has no pixels.
std::vector<std::uint8_t> CameraServer::downscaleGray(const std::uint8_t* image, std::int32_t width,
                                                      std::int32_t height, std::int32_t target_width,
                                                      std::int32_t target_height) {
  return vistar::server::downscaleGray(image, width, height, target_width, target_height);
}

// out_width and out_height receive the size actually encoded, which storeLatestImage stores with
// the latest image.
std::vector<std::uint8_t> CameraServer::encodeFrameToJpeg(const DataFrame& frame, std::int32_t quality,
                                                          std::int32_t max_width, std::int32_t max_height,
                                                          std::int32_t& out_width, std::int32_t& out_height) const {
  return vistar::server::encodeFrameToJpeg(frame, quality, max_width, max_height, out_width, out_height);
}

void CameraServer::jpegWriteCallback(void* context, void* data, std::int32_t size) {
  vistar::server::jpegWriteCallback(context, data, size);
}

}  // namespace vistar::server
