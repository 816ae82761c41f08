// Percentile black and white points from histograms of a frame's samples.

#include "live/preview/stretch_levels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "live/preview/split_rows.hpp"

namespace vistar::server::preview {
namespace {

// Rank floor(p / 100 * (n - 1)) of the percentile p among n > 0 samples.
std::uint64_t percentileRank(double percentile, std::uint64_t n) {
  const double p = percentile >= 0.0 ? std::min(percentile, 100.0) : 0.0;  // NaN counts as 0
  const auto rank = static_cast<std::uint64_t>(p / 100.0 * static_cast<double>(n - 1));
  return std::min(rank, n - 1);
}

// The bin that holds the sample of rank `rank` when the bins are walked in value order,
// and the number of samples in the bins before it. `rank` is below the total count.
struct RankBin {
  std::size_t index = 0;
  std::uint64_t before = 0;
};

template <typename Count>
RankBin binOfRank(const std::vector<Count>& counts, std::uint64_t rank) {
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (rank < before + counts[i]) return {i, before};
    before += counts[i];
  }
  return {counts.size() - 1, before - counts.back()};
}

// Counts of 8/16-bit samples by value, indexed by value - lowest value of the type.
// Two interleaved partial counts keep repeated values from waiting on each other; four
// were slower, since 16-bit counts then fill the processor's second-level cache. The
// samples go in chunks small enough that 32-bit partial counts cannot overflow. Only
// every `stride`-th sample is counted.
template <typename T>
void addValueCounts(const std::uint8_t* bytes, std::size_t count, std::size_t stride,
                    std::vector<std::uint64_t>& totals) {
  using U = std::make_unsigned_t<T>;
  constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(T));
  constexpr U kOrder = std::is_signed_v<T> ? static_cast<U>(U{1} << (8 * sizeof(T) - 1)) : U{0};
  constexpr std::size_t kChunk = std::size_t{1} << 32;
  std::vector<std::uint32_t> partial(2 * kValues);
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t n = std::min(kChunk, count - start);
    const std::uint8_t* chunk = bytes + start * sizeof(T);
    if (start > 0) std::fill(partial.begin(), partial.end(), 0);
    std::uint32_t* c0 = partial.data();
    std::uint32_t* c1 = c0 + kValues;
    std::size_t i = 0;
    for (; i + stride < n; i += 2 * stride) {
      ++c0[loadSample<U>(chunk, i) ^ kOrder];
      ++c1[loadSample<U>(chunk, i + stride) ^ kOrder];
    }
    if (i < n) ++c0[loadSample<U>(chunk, i) ^ kOrder];
    for (std::size_t v = 0; v < kValues; ++v) totals[v] += std::uint64_t{c0[v]} + c1[v];
  }
}

// Large frames are counted in two halves on two threads, every kSampleStride-th sample
// of each half.
template <typename T>
std::vector<std::uint64_t> countValues(const std::uint8_t* bytes, std::size_t count) {
  const std::size_t stride = count >= kSampledFrom ? kSampleStride : 1;
  constexpr std::size_t kValues = std::size_t{1} << (8 * sizeof(T));
  std::vector<std::uint64_t> halves[2];
  const std::size_t middle = count / 2;
  splitRows(2, count >= kSplitFromSamples, [&](std::size_t first, std::size_t last) {
    for (std::size_t half = first; half < last; ++half) {
      const std::size_t begin = half == 0 ? 0 : middle;
      const std::size_t end = half == 0 ? middle : count;
      halves[half].assign(kValues, 0);  // cleared by the thread that counts into it
      addValueCounts<T>(bytes + begin * sizeof(T), end - begin, stride, halves[half]);
    }
  });
  for (std::size_t v = 0; v < kValues; ++v) halves[0][v] += halves[1][v];
  return std::move(halves[0]);
}

template <typename T>
T valueAtOrder(std::size_t index) {
  return static_cast<T>(static_cast<std::int64_t>(index) + std::numeric_limits<T>::min());
}

constexpr std::size_t kBins = 4096;
// Each round narrows the candidates at least kBins-fold; 64-bit ranges need six.
constexpr int kMaxRounds = 8;

template <typename T>
inline bool finite(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v);
  } else {
    return true;
  }
}

struct FiniteRange {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  std::uint64_t count = 0;
};

template <typename T>
FiniteRange finiteRange(const std::uint8_t* bytes, std::size_t count) {
  FiniteRange range;
  for (std::size_t i = 0; i < count; ++i) {
    const T sample = loadSample<T>(bytes, i);
    if (!finite(sample)) continue;
    const auto v = static_cast<double>(sample);
    range.lo = std::min(range.lo, v);
    range.hi = std::max(range.hi, v);
    ++range.count;
  }
  return range;
}

// The search for the sample of one rank: every finite sample below `lo` ranks before
// it, and the candidates are the samples from `lo` to `hi` (both sample values). Each
// round spreads the candidates over kBins bins and keeps the bin holding the rank,
// narrowed to the smallest and largest sample in it; it ends when one value is left.
class RankSearch {
 public:
  RankSearch(double lo, double hi, std::uint64_t candidates, std::uint64_t rank)
      : lo_(lo), hi_(hi), rank_(rank), candidates_(candidates) {
    startRound();
  }

  bool done() const { return done_; }
  double value() const { return lo_; }

  void add(double v) {
    if (done_ || v < lo_ || v > hi_) return;
    const std::size_t bin = binOf(v);
    ++counts_[bin];
    lowest_[bin] = std::min(lowest_[bin], v);
    highest_[bin] = std::max(highest_[bin], v);
  }

  // After every finite sample went through add(): narrows to the bin holding the rank.
  void finishRound() {
    if (done_) return;
    const RankBin bin = binOfRank(counts_, rank_);
    rank_ -= bin.before;
    candidates_ = counts_[bin.index];
    lo_ = lowest_[bin.index];
    hi_ = highest_[bin.index];
    startRound();
  }

  // When the rounds run out: the rank's place between the candidates' ends.
  double estimate() const {
    if (done_) return lo_;
    const std::uint64_t n = candidates_;
    if (n < 2) return lo_;
    return lo_ + (hi_ - lo_) * (static_cast<double>(rank_) / static_cast<double>(n - 1));
  }

 private:
  void startRound() {
    lo_half_ = lo_ * 0.5;
    span_half_ = hi_ * 0.5 - lo_ * 0.5;  // halves keep the span of extreme doubles finite
    // One value left, or two whose halves meet (no bins can part them).
    done_ = !(span_half_ > 0.0);
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(lowest_.begin(), lowest_.end(), std::numeric_limits<double>::infinity());
    std::fill(highest_.begin(), highest_.end(), -std::numeric_limits<double>::infinity());
  }

  std::size_t binOf(double v) const {
    const double key = (v * 0.5 - lo_half_) / span_half_ * static_cast<double>(kBins);
    return key >= static_cast<double>(kBins - 1) ? kBins - 1 : static_cast<std::size_t>(key);
  }

  double lo_;
  double hi_;
  std::uint64_t rank_;  // among the candidates
  std::uint64_t candidates_;
  double lo_half_ = 0.0;
  double span_half_ = 0.0;
  bool done_ = false;
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(kBins, 0);
  std::vector<double> lowest_ = std::vector<double>(kBins);
  std::vector<double> highest_ = std::vector<double>(kBins);
};

template <typename T>
void searchRound(const std::uint8_t* bytes, std::size_t count, RankSearch& low, RankSearch& high) {
  for (std::size_t i = 0; i < count; ++i) {
    const T sample = loadSample<T>(bytes, i);
    if (!finite(sample)) continue;
    const auto v = static_cast<double>(sample);
    low.add(v);
    high.add(v);
  }
  low.finishRound();
  high.finishRound();
}

}  // namespace

StretchLevels percentileLevels(const PercentilePoints& points) {
  if (!points.found) return {};
  return {points.low, stretchRange(points.low, points.high)};
}

template <typename T>
PercentilePoints narrowPercentiles(const std::uint8_t* bytes, std::size_t count, double low_percentile,
                                   double high_percentile, T& lowest, T& highest) {
  static_assert(kNarrowSample<T>);
  if (count == 0) return {};
  const std::vector<std::uint64_t> counts = countValues<T>(bytes, count);
  const auto first = static_cast<std::size_t>(
      std::find_if(counts.begin(), counts.end(), [](std::uint64_t c) { return c > 0; }) - counts.begin());
  const auto last = static_cast<std::size_t>(
      counts.rend() - std::find_if(counts.rbegin(), counts.rend(), [](std::uint64_t c) { return c > 0; }) - 1);
  lowest = valueAtOrder<T>(first);
  highest = valueAtOrder<T>(last);
  std::uint64_t n = 0;  // samples counted
  for (const std::uint64_t c : counts) n += c;
  const RankBin low = binOfRank(counts, percentileRank(low_percentile, n));
  const RankBin high = binOfRank(counts, percentileRank(high_percentile, n));
  return {static_cast<double>(valueAtOrder<T>(low.index)), static_cast<double>(valueAtOrder<T>(high.index)), true};
}

template <typename T>
PercentilePoints widePercentiles(const std::uint8_t* bytes, std::size_t count, double low_percentile,
                                 double high_percentile) {
  const FiniteRange range = finiteRange<T>(bytes, count);
  if (range.count == 0) return {};
  RankSearch low(range.lo, range.hi, range.count, percentileRank(low_percentile, range.count));
  RankSearch high(range.lo, range.hi, range.count, percentileRank(high_percentile, range.count));
  for (int round = 0; round < kMaxRounds && !(low.done() && high.done()); ++round) {
    searchRound<T>(bytes, count, low, high);
  }
  return {low.estimate(), high.estimate(), true};
}

template PercentilePoints narrowPercentiles<std::uint8_t>(const std::uint8_t*, std::size_t, double, double,
                                                          std::uint8_t&, std::uint8_t&);
template PercentilePoints narrowPercentiles<std::int16_t>(const std::uint8_t*, std::size_t, double, double,
                                                          std::int16_t&, std::int16_t&);
template PercentilePoints narrowPercentiles<std::uint16_t>(const std::uint8_t*, std::size_t, double, double,
                                                           std::uint16_t&, std::uint16_t&);
template PercentilePoints widePercentiles<std::int32_t>(const std::uint8_t*, std::size_t, double, double);
template PercentilePoints widePercentiles<std::uint32_t>(const std::uint8_t*, std::size_t, double, double);
template PercentilePoints widePercentiles<std::int64_t>(const std::uint8_t*, std::size_t, double, double);
template PercentilePoints widePercentiles<std::uint64_t>(const std::uint8_t*, std::size_t, double, double);
template PercentilePoints widePercentiles<float>(const std::uint8_t*, std::size_t, double, double);
template PercentilePoints widePercentiles<double>(const std::uint8_t*, std::size_t, double, double);

}  // namespace vistar::server::preview
