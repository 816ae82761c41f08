#pragma once
// Live-view previews: a frame of any pixel type becomes an 8-bit grey image
// stretched between the frame's own minimum and maximum (or between two percentiles of
// its samples), box-filtered into a bounding box and encoded as a JPEG held in memory.
//
// Every function works only on its arguments and keeps no state.

#include <cstdint>
#include <vector>

#include "vistar/server/data_frame.hpp"
#include "vistar/server/preview_stretch.hpp"

namespace vistar::server {

// The frame as one unsigned byte per pixel, width x height bytes, rows from the top.
// Int16, UInt16, Int32, UInt32, Int64, UInt64, Float and Double are stretched linearly so
// that the frame's minimum becomes 0 and its maximum 255 (NaN samples give 0). Every
// other type has its first width x height buffer bytes copied unchanged. Missing buffer
// bytes or samples leave 0; a frame without pixels (width or height below 1) gives an
// empty image.
std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame);

// The same under `stretch`. The percentile stretch shows the sample at the low
// percentile of the finite samples as 0 and the one at the high percentile as 255
// (values beyond them are clipped), and stretches Byte frames as well.
std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame, const PreviewStretch& stretch);

// Shrinks an 8-bit image of src_width x src_height bytes to dst_width x dst_height with
// an area-averaging box filter (truncating integer mean of each block). A target pixel
// whose block is empty is 0. A target size below 1 gives an empty image.
std::vector<std::uint8_t> downscaleGray(const std::uint8_t* src, std::int32_t src_width,
                                        std::int32_t src_height, std::int32_t dst_width,
                                        std::int32_t dst_height);

// Size of the preview of a width x height frame: shrunk to fit max_width x max_height
// keeping the aspect ratio (a side below 1 becomes 1), never enlarged; a bound of 0 or
// less keeps the frame's size.
void fitPreviewSize(std::int32_t width, std::int32_t height, std::int32_t max_width, std::int32_t max_height,
                    std::int32_t& out_width, std::int32_t& out_height);

// The 8-bit preview image of the frame in one pass over its samples after the levels
// are found: the same bytes as downscaleGray(normalizeToUint8(frame, stretch)) to the
// size fitPreviewSize gives (or the normalised image when it is not shrunk), without a
// full-size 8-bit image in between. out_width and out_height receive its size; a frame
// without pixels gives an empty image.
std::vector<std::uint8_t> previewGray(const DataFrame& frame, const PreviewStretch& stretch,
                                      std::int32_t max_width, std::int32_t max_height, std::int32_t& out_width,
                                      std::int32_t& out_height);

// JPEG preview of the frame: normalised, shrunk in one step to fit max_width x
// max_height keeping the aspect ratio (never enlarged; a bound of 0 or less disables
// shrinking), encoded as grey JPEG at `quality` (1..100). out_width and out_height
// receive the size of the encoded image whether or not encoding succeeds. An empty
// result means no preview could be made.
std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, int quality,
                                            std::int32_t max_width, std::int32_t max_height,
                                            std::int32_t& out_width, std::int32_t& out_height);
// The same under `stretch`.
std::vector<std::uint8_t> encodeFrameToJpeg(const DataFrame& frame, int quality, std::int32_t max_width,
                                            std::int32_t max_height, const PreviewStretch& stretch,
                                            std::int32_t& out_width, std::int32_t& out_height);

// Encodes an 8-bit grey image of width x height bytes as a one-component JPEG at
// `quality` (clamped to 1..100). Empty when the image is empty, smaller than
// width x height, too large for a JPEG file, or the encoder fails (logged).
std::vector<std::uint8_t> encodeGrayToJpeg(const std::vector<std::uint8_t>& image,
                                           std::int32_t width, std::int32_t height, int quality);

// Write function for callback-driven encoders: appends `size` bytes from `data` to the
// std::vector<std::uint8_t> that `context` points to.
void jpegWriteCallback(void* context, void* data, int size);

}  // namespace vistar::server
