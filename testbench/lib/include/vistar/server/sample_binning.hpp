#pragma once
// Binned live-view images in the camera's own counts: the frame's samples averaged over
// n x n blocks, in the frame's own type, so that a viewer sees true sample values at a
// size that fits the live-view box.

#include <cstdint>
#include <vector>

#include "vistar/server/data_frame.hpp"

namespace vistar::server {

// The smallest whole n for which ceil(width / n) x ceil(height / n) fits max_width x
// max_height; 1 when the frame fits already, has no pixels, or a bound is 0 or less.
std::int32_t binningFactor(std::int32_t width, std::int32_t height, std::int32_t max_width, std::int32_t max_height);

struct BinnedSamples {
  std::vector<std::uint8_t> data;  // width x height samples of the frame's type, rows from the top
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t binning = 1;
};

// The frame's samples averaged over `binning` x `binning` blocks; blocks at the right and
// bottom edges average the samples they hold. Integers are rounded to the nearest value
// (halves away from zero); Float and Double are averaged as floating point, NaN samples
// left out (a block of NaN only stays NaN). Types of one byte per pixel (Byte and every
// other type without a numeric sample) average their bytes as unsigned 8-bit values.
// The frame's buffer must hold width x height samples (the caller checks it).
// `binning` below 1 counts as 1.
BinnedSamples binSamples(const DataFrame& frame, std::int32_t binning);

}  // namespace vistar::server
