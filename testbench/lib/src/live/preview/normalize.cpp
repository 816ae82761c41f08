// Stretching a frame of any pixel type to one unsigned byte per pixel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vistar/server/preview.hpp"

namespace vistar::server {
namespace {

namespace dt = nubra::fnd::datatype;

template <typename T>
inline T loadSample(const std::uint8_t* bytes, std::size_t index) {
  T value;
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

// (v - min) / range * 255, in that order, clamped to 0..255 and truncated; NaN gives 0.
// max(0, x) is written with 0 first so that a NaN x yields 0.
inline std::uint8_t stretchSample(double v, double min, double range) {
  const double x = (v - min) / range * 255.0;
  const double clamped = std::min(std::max(0.0, x), 255.0);
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(clamped));
}

template <typename T>
struct MinMax {
  T min;
  T max;
};

// Minimum and maximum start at the first sample; later samples replace them only when
// strictly smaller or larger, so a NaN never does (and a leading NaN stays).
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

inline double stretchRange(double min, double max) {
  const double range = max - min;
  return range < 1e-10 ? 1.0 : range;
}

template <typename T>
void stretchEach(const std::uint8_t* bytes, std::size_t count, double min, double range,
                 std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = stretchSample(static_cast<double>(loadSample<T>(bytes, i)), min, range);
  }
}

// 16-bit samples: when the frame has more pixels than distinct values in its range,
// each value's byte is computed once (with the same formula) into a table indexed by
// the sample's 16-bit pattern, and the pixels are looked up.
template <typename T>
void stretch16(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) {
  const MinMax<T> found = findMinMax<T>(bytes, count);
  const double min = found.min;
  const double range = stretchRange(min, static_cast<double>(found.max));
  const auto span = static_cast<std::size_t>(std::int32_t{found.max} - std::int32_t{found.min}) + 1;
  if (count <= span) {
    stretchEach<T>(bytes, count, min, range, out);
    return;
  }
  std::vector<std::uint8_t> table(std::size_t{1} << 16);
  for (std::int32_t v = found.min; v <= found.max; ++v) {
    table[static_cast<std::uint16_t>(v)] = stretchSample(static_cast<double>(v), min, range);
  }
  const std::uint8_t* lookup = table.data();
  for (std::size_t i = 0; i < count; ++i) out[i] = lookup[loadSample<std::uint16_t>(bytes, i)];
}

template <typename T>
void stretchWide(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) {
  const MinMax<T> found = findMinMax<T>(bytes, count);
  const double min = static_cast<double>(found.min);
  stretchEach<T>(bytes, count, min, stretchRange(min, static_cast<double>(found.max)), out);
}

// Stretches the complete samples the buffer holds, up to `pixels`; the rest stays 0.
template <typename T, void (*Stretch)(const std::uint8_t*, std::size_t, std::uint8_t*)>
void stretchBuffer(const std::vector<std::uint8_t>& data, std::size_t pixels, std::uint8_t* out) {
  const std::size_t count = std::min(pixels, data.size() / sizeof(T));
  if (count > 0) Stretch(data.data(), count, out);
}

}  // namespace

std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return {};
  const std::size_t pixels =
      static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  std::vector<std::uint8_t> out(pixels, 0);
  std::uint8_t* dst = out.data();
  const auto& data = frame.data;
  switch (frame.data_type) {
    case dt::Int16: stretchBuffer<std::int16_t, stretch16<std::int16_t>>(data, pixels, dst); break;
    case dt::UInt16: stretchBuffer<std::uint16_t, stretch16<std::uint16_t>>(data, pixels, dst); break;
    case dt::Int32: stretchBuffer<std::int32_t, stretchWide<std::int32_t>>(data, pixels, dst); break;
    case dt::UInt32: stretchBuffer<std::uint32_t, stretchWide<std::uint32_t>>(data, pixels, dst); break;
    case dt::Float: stretchBuffer<float, stretchWide<float>>(data, pixels, dst); break;
    case dt::Double: stretchBuffer<double, stretchWide<double>>(data, pixels, dst); break;
    default:
      // Byte and every other type: the leading bytes as they are.
      std::copy_n(data.begin(), std::min(pixels, data.size()), out.begin());
      break;
  }
  return out;
}

}  // namespace vistar::server
