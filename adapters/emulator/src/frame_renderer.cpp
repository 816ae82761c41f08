#include "frame_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "sensor_model.hpp"

namespace vistar::emulator {

namespace {

constexpr std::int32_t kMotionRadius = 8;     // binned pixels
constexpr std::int64_t kMotionPeriod = 64;    // frames per circle
// Independent noise realisations; a count prime to the motion period lets frames n and
// n + period show the same part of the scene with different noise.
constexpr std::size_t kAnimatedCanvases = 3;

// xorshift64*: fast, good enough for image noise, reproducible.
class FastRandom {
 public:
  explicit FastRandom(std::uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  // Roughly normal, mean 0 and standard deviation 1: the sum of four 16-bit uniforms.
  float gaussian() {
    const std::uint64_t bits = next();
    const std::uint32_t sum = static_cast<std::uint32_t>((bits & 0xFFFF) + ((bits >> 16) & 0xFFFF) +
                                                         ((bits >> 32) & 0xFFFF) + (bits >> 48));
    constexpr float kMean = 4 * 32767.5f;
    constexpr float kSigma = 37837.2f;  // sqrt(4 * (65536^2 - 1) / 12)
    return (static_cast<float>(sum) - kMean) / kSigma;
  }

 private:
  std::uint64_t state_;
};

// Scene brightness on the canvas (binned pixels, margin included), without noise: for
// the star field per sensor pixel (binning sums it later), 1 being the full scale in the
// reference exposure; for the other patterns in [0, 1] of the full scale.
std::vector<float> renderScene(const RenderKey& key, std::size_t width, std::size_t height,
                               std::int32_t margin) {
  std::vector<float> scene(width * height, 0.0f);
  switch (key.pattern) {
    case TestPattern::Gradient:
      for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
          scene[y * width + x] = 0.05f + 0.9f * 0.5f *
                                              (static_cast<float>(x) / static_cast<float>(width) +
                                               static_cast<float>(y) / static_cast<float>(height));
      break;
    case TestPattern::Noise:
      std::fill(scene.begin(), scene.end(), 0.5f);
      break;
    case TestPattern::StarField: {
      std::fill(scene.begin(), scene.end(), 0.03f);
      // Stars are placed in sensor coordinates so that binning shows the same sky.
      FastRandom random(0x5747A2F1ull);
      const double area = static_cast<double>(key.sensor_width) * key.sensor_height;
      const int stars = static_cast<int>(std::clamp(area / 4000.0, 40.0, 4000.0));
      const double sigma_x = std::max(0.6, 1.6 / key.bin_x);
      const double sigma_y = std::max(0.6, 1.6 / key.bin_y);
      for (int s = 0; s < stars; ++s) {
        const double cx = random.uniform() * key.sensor_width / key.bin_x + margin;
        const double cy = random.uniform() * key.sensor_height / key.bin_y + margin;
        const double u = random.uniform();
        const float amplitude = static_cast<float>(0.04 + 0.9 * u * u * u);
        const int rx = static_cast<int>(std::ceil(3 * sigma_x));
        const int ry = static_cast<int>(std::ceil(3 * sigma_y));
        for (int y = static_cast<int>(cy) - ry; y <= static_cast<int>(cy) + ry; ++y) {
          if (y < 0 || y >= static_cast<int>(height)) continue;
          for (int x = static_cast<int>(cx) - rx; x <= static_cast<int>(cx) + rx; ++x) {
            if (x < 0 || x >= static_cast<int>(width)) continue;
            const double dx = (x + 0.5 - cx) / sigma_x;
            const double dy = (y + 0.5 - cy) / sigma_y;
            scene[y * width + x] += amplitude * static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy)));
          }
        }
      }
      break;
    }
  }
  return scene;
}

// The test patterns other than the star field are drawn digitally, as a camera's test
// image generator does: brightness in [0, 1] of the full scale plus this much noise.
float patternNoiseSigma(TestPattern pattern) { return pattern == TestPattern::Noise ? 0.12f : 0.0f; }

// The star field's brightness 1 is the full scale collected in 10 ms at 0 dB.
constexpr float kSceneElectronsPerS = static_cast<float>(sensor::kFullScaleCounts / 0.01);

// Converts a level on the 16-bit scale, already within [0, full scale], to a pixel.
template <typename Pixel>
Pixel toPixel(float counts);
template <>
std::uint8_t toPixel<std::uint8_t>(float counts) { return static_cast<std::uint8_t>(counts * (1.0f / 257.0f) + 0.5f); }
template <>
std::uint16_t toPixel<std::uint16_t>(float counts) { return static_cast<std::uint16_t>(counts + 0.5f); }
template <>
std::uint32_t toPixel<std::uint32_t>(float counts) {
  return static_cast<std::uint32_t>(static_cast<double>(counts) * 65537.0 + 0.5);  // 65535 maps to 2^32 - 1
}
template <>
float toPixel<float>(float counts) { return counts; }

// Fills the canvas with `counts(i, random)` (16-bit scale) converted to the pixel type.
template <typename Pixel, typename Counts>
void fillCanvas(std::size_t pixels, std::uint64_t seed, std::vector<unsigned char>& canvas, Counts counts) {
  canvas.resize(pixels * sizeof(Pixel));
  Pixel* out = reinterpret_cast<Pixel*>(canvas.data());
  FastRandom random(seed);
  for (std::size_t i = 0; i < pixels; ++i) {
    const float level = std::clamp(counts(i, random), 0.0f, static_cast<float>(sensor::kFullScaleCounts));
    out[i] = toPixel<Pixel>(level);
  }
}

template <typename Counts>
void fillCanvasOfFormat(PixelFormat format, std::size_t pixels, std::uint64_t seed,
                        std::vector<unsigned char>& canvas, Counts counts) {
  switch (format) {
    case PixelFormat::Mono8: fillCanvas<std::uint8_t>(pixels, seed, canvas, counts); break;
    case PixelFormat::Mono16: fillCanvas<std::uint16_t>(pixels, seed, canvas, counts); break;
    case PixelFormat::Mono32: fillCanvas<std::uint32_t>(pixels, seed, canvas, counts); break;
    case PixelFormat::Float: fillCanvas<float>(pixels, seed, canvas, counts); break;
  }
}

// One canvas of the star field as the sensor reads it: each pixel drawn from a normal
// distribution with the sensor's mean and variance (shot noise of the collected
// electrons, dark current and read noise).
void renderSensorCanvas(const RenderKey& key, double temperature_c, const std::vector<float>& scene,
                        std::uint64_t seed, std::vector<unsigned char>& canvas) {
  const SensorResponse response(SensorExposure{key.exposure_us, key.gain_db, temperature_c, key.bin_x * key.bin_y});
  fillCanvasOfFormat(key.format, scene.size(), seed, canvas, [&](std::size_t i, FastRandom& random) {
    const float electrons_per_s = scene[i] * kSceneElectronsPerS;
    return response.mean(electrons_per_s) + std::sqrt(response.variance(electrons_per_s)) * random.gaussian();
  });
}

void renderPatternCanvas(const RenderKey& key, const std::vector<float>& scene, std::uint64_t seed,
                         std::vector<unsigned char>& canvas) {
  const float sigma = patternNoiseSigma(key.pattern);
  const float full_scale = static_cast<float>(sensor::kFullScaleCounts);
  fillCanvasOfFormat(key.format, scene.size(), seed, canvas, [&](std::size_t i, FastRandom& random) {
    return (sigma > 0.0f ? scene[i] + sigma * random.gaussian() : scene[i]) * full_scale;
  });
}

}  // namespace

FrameSet::FrameSet(const RenderKey& key, std::int32_t margin, std::size_t canvas_count)
    : key_(key),
      binned_width_(key.sensor_width / key.bin_x),
      binned_height_(key.sensor_height / key.bin_y),
      margin_(margin),
      bytes_per_pixel_(emulator::bytesPerPixel(key.format)),
      canvas_width_(static_cast<std::size_t>(binned_width_ + 2 * margin)),
      canvas_height_(static_cast<std::size_t>(binned_height_ + 2 * margin)),
      canvases_(canvas_count) {}

std::shared_ptr<const FrameSet> FrameSet::render(const RenderKey& key, double temperature_c) {
  const bool animated = key.pattern != TestPattern::Gradient;
  std::shared_ptr<FrameSet> set(
      new FrameSet(key, animated ? kMotionRadius : 0, animated ? kAnimatedCanvases : 1));
  const std::vector<float> scene = renderScene(key, set->canvas_width_, set->canvas_height_, set->margin_);
  for (std::size_t c = 0; c < set->canvases_.size(); ++c) {
    const std::uint64_t seed = 0xC0FFEEull + 7919ull * c;
    if (key.pattern == TestPattern::StarField)
      renderSensorCanvas(key, temperature_c, scene, seed, set->canvases_[c]);
    else
      renderPatternCanvas(key, scene, seed, set->canvases_[c]);
  }
  return set;
}

void FrameSet::copyFrame(std::int64_t index, const Roi& roi, unsigned char* destination) const {
  if (roi.width < 1 || roi.height < 1 || roi.offset_x < 0 || roi.offset_y < 0 ||
      roi.offset_x + roi.width > binned_width_ || roi.offset_y + roi.height > binned_height_)
    throw std::logic_error("Emulator: region of interest outside the rendered sensor");
  const std::size_t canvas = static_cast<std::size_t>(index % static_cast<std::int64_t>(canvases_.size()));
  std::int32_t shift_x = 0;
  std::int32_t shift_y = 0;
  if (margin_ > 0) {
    const double angle = 2.0 * M_PI * static_cast<double>(index % kMotionPeriod) / kMotionPeriod;
    shift_x = static_cast<std::int32_t>(std::lround(margin_ * std::cos(angle)));
    shift_y = static_cast<std::int32_t>(std::lround(margin_ * std::sin(angle)));
  }
  const std::size_t row_bytes = static_cast<std::size_t>(roi.width) * bytes_per_pixel_;
  const std::size_t x0 = static_cast<std::size_t>(margin_ + shift_x + roi.offset_x);
  const std::size_t y0 = static_cast<std::size_t>(margin_ + shift_y + roi.offset_y);
  const unsigned char* source = canvases_[canvas].data();
  for (std::int32_t row = 0; row < roi.height; ++row) {
    const std::size_t from = ((y0 + static_cast<std::size_t>(row)) * canvas_width_ + x0) * bytes_per_pixel_;
    std::memcpy(destination + static_cast<std::size_t>(row) * row_bytes, source + from, row_bytes);
  }
}

}  // namespace vistar::emulator
