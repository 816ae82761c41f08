// n x n binning of a frame's samples in their own type.

#include "vistar/server/sample_binning.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "live/preview/sample_stretch.hpp"
#include "live/preview/split_rows.hpp"

namespace vistar::server {
namespace {

using preview::loadSample;

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

// The rows and columns of the frame, of the binned image, and the block side.
struct BinShape {
  std::size_t width;
  std::size_t height;
  std::size_t out_width;
  std::size_t out_height;
  std::size_t n;
};

// sum / count rounded to the nearest integer, halves away from zero. `kSigned` comes
// from the sample type: std::is_signed does not know the 128-bit sums in strict mode.
template <bool kSigned, typename Sum>
Sum roundedMean(Sum sum, Sum count) {
  if constexpr (kSigned) {
    if (sum < 0) return -((-sum + count / 2) / count);
  }
  return (sum + count / 2) / count;
}

template <typename T>
void storeSample(std::uint8_t* out, std::size_t index, T value) {
  std::memcpy(out + index * sizeof(T), &value, sizeof(T));
}

// Integer samples: each source row of a block is added into one sum per column (a
// plain loop the compiler vectorises), then each block adds its columns. `Column` holds
// the sum of n samples, `Block` that of n x n.
template <typename T, typename Column, typename Block>
void binIntegerRows(const std::uint8_t* bytes, const BinShape& shape, std::size_t first, std::size_t last,
                    std::uint8_t* out) {
  std::vector<Column> column_buffer(shape.width);
  Column* const sums = column_buffer.data();
  for (std::size_t r = first; r < last; ++r) {
    const std::size_t y0 = r * shape.n;
    const std::size_t y1 = std::min(shape.height, y0 + shape.n);
    std::fill(sums, sums + shape.width, Column{0});
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* const row = bytes + y * shape.width * sizeof(T);
      for (std::size_t x = 0; x < shape.width; ++x) sums[x] += static_cast<Column>(loadSample<T>(row, x));
    }
    for (std::size_t c = 0; c < shape.out_width; ++c) {
      const std::size_t x0 = c * shape.n;
      const std::size_t x1 = std::min(shape.width, x0 + shape.n);
      Block block = 0;
      for (std::size_t x = x0; x < x1; ++x) block += static_cast<Block>(sums[x]);
      const auto count = static_cast<Block>((y1 - y0) * (x1 - x0));
      storeSample<T>(out, r * shape.out_width + c, static_cast<T>(roundedMean<std::is_signed_v<T>>(block, count)));
    }
  }
}

// Floating-point samples: sums and counts of the samples that are not NaN.
template <typename T>
void binFloatRows(const std::uint8_t* bytes, const BinShape& shape, std::size_t first, std::size_t last,
                  std::uint8_t* out) {
  std::vector<double> sum_buffer(shape.width);
  std::vector<std::uint32_t> count_buffer(shape.width);
  double* const sums = sum_buffer.data();
  std::uint32_t* const counts = count_buffer.data();
  for (std::size_t r = first; r < last; ++r) {
    const std::size_t y0 = r * shape.n;
    const std::size_t y1 = std::min(shape.height, y0 + shape.n);
    std::fill(sums, sums + shape.width, 0.0);
    std::fill(counts, counts + shape.width, 0u);
    for (std::size_t y = y0; y < y1; ++y) {
      const std::uint8_t* const row = bytes + y * shape.width * sizeof(T);
      for (std::size_t x = 0; x < shape.width; ++x) {
        const auto v = static_cast<double>(loadSample<T>(row, x));
        const bool number = v == v;  // false for NaN
        sums[x] += number ? v : 0.0;
        counts[x] += number ? 1u : 0u;
      }
    }
    for (std::size_t c = 0; c < shape.out_width; ++c) {
      const std::size_t x0 = c * shape.n;
      const std::size_t x1 = std::min(shape.width, x0 + shape.n);
      double block = 0.0;
      std::uint64_t count = 0;
      for (std::size_t x = x0; x < x1; ++x) {
        block += sums[x];
        count += counts[x];
      }
      const double mean = count == 0 ? std::nan("") : block / static_cast<double>(count);
      storeSample<T>(out, r * shape.out_width + c, static_cast<T>(mean));
    }
  }
}

// Sums wide enough for blocks of side n: 32 bits for 8- and 16-bit columns of up to
// 32768 rows, 64 bits for 32-bit samples, 128 bits beyond.
template <typename T>
void binRows(const std::uint8_t* bytes, const BinShape& shape, std::size_t first, std::size_t last,
             std::uint8_t* out) {
  if constexpr (std::is_floating_point_v<T>) {
    binFloatRows<T>(bytes, shape, first, last, out);
  } else {
    constexpr bool kSigned = std::is_signed_v<T>;
    using Wide = std::conditional_t<kSigned, std::int64_t, std::uint64_t>;
    using Widest = std::conditional_t<kSigned, Int128, UInt128>;
    if constexpr (sizeof(T) <= 2) {
      using Narrow = std::conditional_t<kSigned, std::int32_t, std::uint32_t>;
      if (shape.n <= 32768) return binIntegerRows<T, Narrow, Wide>(bytes, shape, first, last, out);
      return binIntegerRows<T, Wide, Widest>(bytes, shape, first, last, out);
    } else if constexpr (sizeof(T) == 4) {
      binIntegerRows<T, Wide, Widest>(bytes, shape, first, last, out);
    } else {
      binIntegerRows<T, Widest, Widest>(bytes, shape, first, last, out);
    }
  }
}

template <typename T>
void binFrame(const DataFrame& frame, const BinShape& shape, std::uint8_t* out) {
  const bool split = shape.width * shape.height >= preview::kSplitFromSamples;
  preview::splitRows(shape.out_height, split, [&](std::size_t first, std::size_t last) {
    binRows<T>(frame.data.data(), shape, first, last, out);
  });
}

std::size_t ceilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

}  // namespace

std::int32_t binningFactor(std::int32_t width, std::int32_t height, std::int32_t max_width, std::int32_t max_height) {
  if (width <= 0 || height <= 0 || max_width <= 0 || max_height <= 0) return 1;
  const std::size_t across = ceilDiv(static_cast<std::size_t>(width), static_cast<std::size_t>(max_width));
  const std::size_t down = ceilDiv(static_cast<std::size_t>(height), static_cast<std::size_t>(max_height));
  return static_cast<std::int32_t>(std::max<std::size_t>({1, across, down}));
}

BinnedSamples binSamples(const DataFrame& frame, std::int32_t binning) {
  BinnedSamples binned;
  binned.binning = std::max<std::int32_t>(1, binning);
  if (frame.width <= 0 || frame.height <= 0) return binned;
  const auto n = static_cast<std::size_t>(binned.binning);
  const BinShape shape{static_cast<std::size_t>(frame.width), static_cast<std::size_t>(frame.height),
                       ceilDiv(static_cast<std::size_t>(frame.width), n),
                       ceilDiv(static_cast<std::size_t>(frame.height), n), n};
  binned.width = static_cast<std::int32_t>(shape.out_width);
  binned.height = static_cast<std::int32_t>(shape.out_height);

  namespace dt = nubra::fnd::datatype;
  const auto bin = [&](auto sample) {
    using T = decltype(sample);
    binned.data.resize(shape.out_width * shape.out_height * sizeof(T));
    binFrame<T>(frame, shape, binned.data.data());
  };
  switch (frame.data_type) {
    case dt::Int16: bin(std::int16_t{}); break;
    case dt::UInt16: bin(std::uint16_t{}); break;
    case dt::Int32: bin(std::int32_t{}); break;
    case dt::UInt32: bin(std::uint32_t{}); break;
    case dt::Int64: bin(std::int64_t{}); break;
    case dt::UInt64: bin(std::uint64_t{}); break;
    case dt::Float: bin(float{}); break;
    case dt::Double: bin(double{}); break;
    default: bin(std::uint8_t{}); break;
  }
  return binned;
}

}  // namespace vistar::server
