#pragma once
// Grey level of each sample of a frame under a stretch. The levels are found once per
// frame; then every sample is mapped either with the formula itself or through a table
// (8/16-bit samples in frames with more pixels than values in their range). Both give
// the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "live/preview/sample_stretch.hpp"
#include "live/preview/split_rows.hpp"
#include "live/preview/stretch_levels.hpp"
#include "vistar/server/preview_stretch.hpp"

namespace vistar::server::preview {

// Maps are small values, meant to be copied into the loops: map(bytes, i) is the grey
// level of sample i, map.mapRow(bytes, n, out) that of samples 0..n-1.
template <typename T>
class FormulaMap {
 public:
  static constexpr std::size_t kSampleSize = sizeof(T);
  explicit FormulaMap(StretchLevels levels) : levels_(levels) {}
  std::uint8_t operator()(const std::uint8_t* bytes, std::size_t index) const {
    return stretchSample(static_cast<double>(loadSample<T>(bytes, index)), levels_.black, levels_.range);
  }
  void mapRow(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) const {
    for (std::size_t i = 0; i < count; ++i) out[i] = (*this)(bytes, i);
  }

 private:
  StretchLevels levels_;
};

// Looks samples up in a table indexed by their bit pattern (owned by a LevelTable).
template <typename T>
class TableMap {
 public:
  using Bits = std::make_unsigned_t<T>;
  static constexpr std::size_t kSampleSize = sizeof(T);
  explicit TableMap(const std::uint8_t* table) : table_(table) {}
  std::uint8_t operator()(const std::uint8_t* bytes, std::size_t index) const {
    return table_[loadSample<Bits>(bytes, index)];
  }
  void mapRow(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) const {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < count; ++i) out[i] = (*this)(bytes, i);
  }

 private:
  const std::uint8_t* table_;
};

// The grey level of every value by bit pattern: computed from lowest to highest, black
// below and white above them (the levels lie between the two).
template <typename T>
class LevelTable {
 public:
  LevelTable(StretchLevels levels, T lowest, T highest) : table_(std::size_t{1} << (8 * sizeof(T)), 0) {
    for (std::int64_t v = lowest; v <= highest; ++v) {
      table_[static_cast<typename TableMap<T>::Bits>(v)] =
          stretchSample(static_cast<double>(v), levels.black, levels.range);
    }
    for (std::int64_t v = std::int64_t{highest} + 1; v <= std::numeric_limits<T>::max(); ++v) {
      table_[static_cast<typename TableMap<T>::Bits>(v)] = 255;
    }
  }
  TableMap<T> map() const { return TableMap<T>(table_.data()); }

 private:
  std::vector<std::uint8_t> table_;
};

// findMinMax of integer samples, the two halves of a large frame on two threads.
template <typename T>
MinMax<T> splitMinMax(const std::uint8_t* bytes, std::size_t count) {
  static_assert(std::is_integral_v<T>);
  const std::size_t middle = count / 2;
  if (count < kSplitFromSamples || middle == 0) return findMinMax<T>(bytes, count);
  MinMax<T> halves[2] = {};
  splitRows(2, true, [&](std::size_t first, std::size_t last) {
    for (std::size_t half = first; half < last; ++half) {
      halves[half] = half == 0 ? findMinMax<T>(bytes, middle)
                               : findMinMax<T>(bytes + middle * sizeof(T), count - middle);
    }
  });
  return {std::min(halves[0].min, halves[1].min), std::max(halves[0].max, halves[1].max)};
}

// Levels of the `count` samples at `bytes` under `stretch`; `lowest` and `highest`
// (8/16-bit samples only) receive the range of values a table must cover.
template <typename T>
StretchLevels frameLevels(const std::uint8_t* bytes, std::size_t count, const PreviewStretch& stretch, T& lowest,
                          T& highest) {
  const bool percentile = stretch.mode == StretchMode::Percentile;
  if constexpr (kNarrowSample<T>) {
    if (percentile) {
      return percentileLevels(
          narrowPercentiles<T>(bytes, count, stretch.low_percentile, stretch.high_percentile, lowest, highest));
    }
    const MinMax<T> found = splitMinMax<T>(bytes, count);
    lowest = found.min;
    highest = found.max;
    return minMaxLevels(found);
  } else {
    return percentile
               ? percentileLevels(widePercentiles<T>(bytes, count, stretch.low_percentile, stretch.high_percentile))
               : minMaxLevels(findMinMax<T>(bytes, count));
  }
}

// Finds the levels of the `count` samples at `bytes` under `stretch` and calls
// use(map) with a map of these samples to grey levels, per sample.
template <typename T, typename Use>
void withSampleMap(const std::uint8_t* bytes, std::size_t count, const PreviewStretch& stretch, Use&& use) {
  T lowest{};
  T highest{};
  const StretchLevels levels = frameLevels<T>(bytes, count, stretch, lowest, highest);
  if constexpr (kNarrowSample<T>) {
    const auto span = static_cast<std::size_t>(std::int64_t{highest} - std::int64_t{lowest}) + 1;
    if (count > span) {
      const LevelTable<T> table(levels, lowest, highest);
      use(table.map());
      return;
    }
  }
  use(FormulaMap<T>(levels));
}

}  // namespace vistar::server::preview
