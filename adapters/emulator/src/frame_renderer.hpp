#pragma once
// Precomputed images from which the emulator cuts its frames, so that delivering a
// frame costs no more than copying its rows.
//
// A frame set holds a few canvases of the binned sensor in the delivered pixel format:
// the star field as the sensor reads it at the set exposure, gain and temperature (see
// sensor_model.hpp), the other test patterns drawn digitally.
// Animated patterns get a margin around the sensor and several canvases with their own
// noise: frame n is cut from canvas n mod count, shifted along a small circle, so the
// scene moves and the noise changes from frame to frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator_features.hpp"

namespace vistar::emulator {

class FrameSet {
 public:
  // Renders every canvas for `key` with the dark current of a sensor at
  // `temperature_c`; takes a moment for a large sensor.
  static std::shared_ptr<const FrameSet> render(const RenderKey& key, double temperature_c);

  const RenderKey& key() const { return key_; }
  std::int32_t binnedWidth() const { return binned_width_; }
  std::int32_t binnedHeight() const { return binned_height_; }
  std::size_t bytesPerPixel() const { return bytes_per_pixel_; }

  // Copies frame `index` cut to `roi` into `destination` (room for the frame's bytes).
  // The region must lie within the binned sensor.
  void copyFrame(std::int64_t index, const Roi& roi, unsigned char* destination) const;

 private:
  FrameSet(const RenderKey& key, std::int32_t margin, std::size_t canvas_count);

  RenderKey key_;
  std::int32_t binned_width_;
  std::int32_t binned_height_;
  std::int32_t margin_;  // pixels around the sensor on each side; the motion radius
  std::size_t bytes_per_pixel_;
  std::size_t canvas_width_;
  std::size_t canvas_height_;
  std::vector<std::vector<unsigned char>> canvases_;
};

}  // namespace vistar::emulator
