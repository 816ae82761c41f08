// Stretching a frame of any pixel type to one unsigned byte per pixel.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "live/preview/sample_maps.hpp"
#include "vistar/server/preview.hpp"

namespace vistar::server {

std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame) { return normalizeToUint8(frame, PreviewStretch{}); }

std::vector<std::uint8_t> normalizeToUint8(const DataFrame& frame, const PreviewStretch& stretch) {
  if (frame.width <= 0 || frame.height <= 0) return {};
  const std::size_t pixels =
      static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  std::vector<std::uint8_t> out(pixels, 0);
  const auto& data = frame.data;
  const bool stretched = preview::visitStretchedType(
      frame.data_type, stretch.mode == StretchMode::Percentile, [&](auto type) {
        using T = typename decltype(type)::type;
        // The complete samples the buffer holds, up to `pixels`; the rest stays 0.
        const std::size_t count = std::min(pixels, data.size() / sizeof(T));
        if (count == 0) return;
        preview::withSampleMap<T>(data.data(), count, stretch, [&](const auto& map) {
          for (std::size_t i = 0; i < count; ++i) out[i] = map(data.data(), i);
        });
      });
  // Byte (under the min/max stretch) and every other type: the leading bytes as they are.
  if (!stretched) std::copy_n(data.begin(), std::min(pixels, data.size()), out.begin());
  return out;
}

}  // namespace vistar::server
