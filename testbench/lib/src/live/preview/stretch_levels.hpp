#pragma once
// Black and white points of the percentile stretch, found from histograms of the
// frame's samples (no sort).

#include <cstddef>
#include <cstdint>

#include "live/preview/sample_stretch.hpp"

namespace vistar::server::preview {

// Sample of rank floor(p / 100 * (n - 1)) among the n finite samples, for p = the low
// and the high percentile (each clamped to 0..100).
struct PercentilePoints {
  double low = 0.0;
  double high = 0.0;
  bool found = false;  // false when the frame has no finite sample
};

// Levels that show `points.low` black and `points.high` white; black 0 and range 1 when
// the frame has no finite sample.
StretchLevels percentileLevels(const PercentilePoints& points);

// Frames of at least kSampledFrom samples have their percentiles taken among every
// kSampleStride-th sample, which a display's levels do not tell apart from all of them
// (the count per sample is most of a large preview's time). An odd stride takes every
// column of a colour-filter pattern in turn.
constexpr std::size_t kSampledFrom = std::size_t{1} << 20;
constexpr std::size_t kSampleStride = 3;

// 8- and 16-bit samples: exact, from one count per value (per counted value for large
// frames, above). `lowest` and `highest` receive the smallest and largest sample
// counted; values outside them are below black or above white.
template <typename T>
PercentilePoints narrowPercentiles(const std::uint8_t* bytes, std::size_t count, double low_percentile,
                                   double high_percentile, T& lowest, T& highest);

// Wider samples (NaN and infinities left out): a histogram over the finite range, then
// histograms inside the bin holding each rank, narrowed to its smallest and largest
// sample, until one value is left. Each round divides the candidates' range at least
// 4096-fold, so a few rounds suffice even beside extreme outliers; should eight rounds
// not do, the value is interpolated by rank between the last candidates' ends.
template <typename T>
PercentilePoints widePercentiles(const std::uint8_t* bytes, std::size_t count, double low_percentile,
                                 double high_percentile);

}  // namespace vistar::server::preview
