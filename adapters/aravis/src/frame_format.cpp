/*
 * Decides whether frames of a pixel format can be handed over sample by sample and, if so, their
 * sample type, bytes per pixel and samples per pixel, using libvistar_genicam's pixel format
 * table.
 */
#include "frame_format.hpp"

#include <cctype>

#include "vistar/genicam/pixel_format.hpp"

namespace vistar::aravis {

bool isPackedPixelFormat(const std::string& pixel_format) {
  if (pixel_format.find("Packed") != std::string::npos) return true;
  // The newer names end in "p" after the bit count: Mono10p, BayerRG12p.
  const std::size_t n = pixel_format.size();
  // "Mono10p" matches (a digit before the final 'p'); a name ending in 'p' after a letter does
  // not.
  return n >= 2 && pixel_format[n - 1] == 'p' && std::isdigit(static_cast<unsigned char>(pixel_format[n - 2]));
}

std::optional<FrameFormat> frameFormatFor(const std::string& pixel_format) {
  if (isPackedPixelFormat(pixel_format) || !genicam::isKnownPixelFormat(pixel_format)) return std::nullopt;
  FrameFormat format;
  format.name = pixel_format;
  format.data_type = genicam::pixelFormatToDataType(pixel_format);
  format.bytes_per_pixel = genicam::bytesPerPixel(pixel_format);
  // Samples per pixel is bytes per pixel over the sample size: RGB8 with 3 bytes of Byte samples
  // gives 3, Mono16 with 2 bytes of UInt16 gives 1, and any other data type counts as 4-byte
  // samples.
  const int sample_bytes = format.data_type == nubra::fnd::datatype::Byte ? 1 : format.data_type == nubra::fnd::datatype::UInt16 ? 2 : 4;
  format.samples_per_pixel = format.bytes_per_pixel / sample_bytes;
  return format;
}

}  // namespace vistar::aravis
