#pragma once
// A grey JPEG file encoded in two halves at once: the top and bottom rows are encoded as
// images of their own, on two threads, and joined into one file whose single restart
// marker sits at the seam. A restart resets only the entropy coder's running state, so
// the joined file decodes to exactly the pixels of the image encoded whole.

#include <cstdint>
#include <vector>

namespace vistar::server::preview {

// The number of top rows encoded apart from the rest of an image `width` x `height`: a
// whole number of 8-row block rows, at least as many as the bottom, such that the top's
// blocks fit a restart interval; 0 when the image is not cut.
std::int32_t jpegSeamRow(std::int32_t width, std::int32_t height);

// Joins `top` (the first `seam_row` rows, as a JPEG file of its own) and `bottom` (the
// other rows) into the JPEG file of the whole image, `height` rows tall. Both must come
// from the same encoder with the same settings. Empty when they do not fit together.
std::vector<std::uint8_t> joinJpegHalves(const std::vector<std::uint8_t>& top, const std::vector<std::uint8_t>& bottom,
                                         std::int32_t width, std::int32_t seam_row, std::int32_t height);

}  // namespace vistar::server::preview
