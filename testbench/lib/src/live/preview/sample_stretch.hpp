#pragma once
// The grey level of one sample and the pieces every preview stretch shares: reading a
// sample of the frame's type, the frame's minimum and maximum, and the type dispatch.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nubra/fnd/data_type.hpp"

namespace vistar::server::preview {

template <typename T>
inline T loadSample(const std::uint8_t* bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

// (v - black) / range * 255, in that order, clamped to 0..255 and truncated; NaN gives 0.
// max(0, x) is written with 0 first so that a NaN x yields 0.
inline std::uint8_t stretchSample(double v, double black, double range) {
  const double x = (v - black) / range * 255.0;
  const double clamped = std::min(std::max(0.0, x), 255.0);
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(clamped));
}

// white - black, or 1 when that is below 1e-10 (a flat frame stays black).
inline double stretchRange(double black, double white) {
  const double range = white - black;
  return range < 1e-10 ? 1.0 : range;
}

// The sample value shown black and the distance from it to the value shown white.
struct StretchLevels {
  double black = 0.0;
  double range = 1.0;
};

template <typename T>
struct MinMax {
  T min;
  T max;
};

// Minimum and maximum start at the first sample; later samples replace them only when
// strictly smaller or larger, so a NaN never does (and a leading NaN stays). Written as
// selections the compiler turns into vector minimum and maximum instructions.
template <typename T>
MinMax<T> findMinMax(const std::uint8_t* bytes, std::size_t count) {
  T lo = loadSample<T>(bytes, 0);
  T hi = lo;
  for (std::size_t i = 1; i < count; ++i) {
    const T v = loadSample<T>(bytes, i);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  return {lo, hi};
}

// Unsigned 16-bit samples compared as signed ones with the top bit flipped (the same
// order), which the baseline vector instruction set has minimum and maximum for.
template <>
inline MinMax<std::uint16_t> findMinMax<std::uint16_t>(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::uint16_t kTopBit = 0x8000;
  const auto key = [](std::uint16_t v) { return static_cast<std::int16_t>(v ^ kTopBit); };
  std::int16_t lo = key(loadSample<std::uint16_t>(bytes, 0));
  std::int16_t hi = lo;
  for (std::size_t i = 1; i < count; ++i) {
    const std::int16_t v = key(loadSample<std::uint16_t>(bytes, i));
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  return {static_cast<std::uint16_t>(static_cast<std::uint16_t>(lo) ^ kTopBit),
          static_cast<std::uint16_t>(static_cast<std::uint16_t>(hi) ^ kTopBit)};
}

template <typename T>
StretchLevels minMaxLevels(const MinMax<T>& found) {
  const auto black = static_cast<double>(found.min);
  return {black, stretchRange(black, static_cast<double>(found.max))};
}

// 8- and 16-bit samples are few enough in kind to be stretched through a table.
template <typename T>
constexpr bool kNarrowSample = std::is_integral_v<T> && sizeof(T) <= 2;

template <typename T>
struct SampleType {
  using type = T;
};

// Calls visit(SampleType<T>{}) with the sample type of a frame whose samples are
// stretched: Int16, UInt16, Int32, UInt32, Int64, UInt64, Float, Double, and Byte when
// `with_bytes` is set. Returns false, without calling, for every other data type.
template <typename Visitor>
bool visitStretchedType(nubra::fnd::DataType type, bool with_bytes, Visitor&& visit) {
  namespace dt = nubra::fnd::datatype;
  switch (type) {
    case dt::Byte:
      if (!with_bytes) return false;
      visit(SampleType<std::uint8_t>{});
      return true;
    case dt::Int16: visit(SampleType<std::int16_t>{}); return true;
    case dt::UInt16: visit(SampleType<std::uint16_t>{}); return true;
    case dt::Int32: visit(SampleType<std::int32_t>{}); return true;
    case dt::UInt32: visit(SampleType<std::uint32_t>{}); return true;
    case dt::Int64: visit(SampleType<std::int64_t>{}); return true;
    case dt::UInt64: visit(SampleType<std::uint64_t>{}); return true;
    case dt::Float: visit(SampleType<float>{}); return true;
    case dt::Double: visit(SampleType<double>{}); return true;
    default: return false;
  }
}

}  // namespace vistar::server::preview
