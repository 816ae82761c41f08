#pragma once
// How the emulated sensor turns light into counts. The scene is given in electrons per
// second per sensor pixel; a frame's pixel is
//   bias + conversion x gain x (electrons from the scene and the dark current) + noise,
// with the shot noise of the collected electrons (their variance equals their mean) and
// the read noise, and clipped to the 16-bit converter's range. Binning sums the charge
// of the binned sensor pixels before it is read once.

#include <cstdint>

namespace vistar::emulator {

struct SensorExposure {
  double exposure_us = 0.0;
  double gain_db = 0.0;
  double temperature_c = 25.0;
  std::int32_t binned_pixels = 1;  // sensor pixels summed into one delivered pixel
};

namespace sensor {

constexpr double kBiasCounts = 100.0;          // offset of every pixel, in 16-bit counts
constexpr double kCountsPerElectron = 1.0;     // at 0 dB
constexpr double kReadNoiseElectrons = 3.0;    // per read, whatever the binning
constexpr double kDarkElectronsPerS = 50.0;    // per sensor pixel at the reference temperature
constexpr double kDarkReferenceC = 25.0;
constexpr double kDarkDoublingC = 6.0;         // the dark current doubles every 6 degrees
constexpr double kFullScaleCounts = 65535.0;   // the converter's range

// Gain in dB (of amplitude) as a factor.
double gainFactor(double gain_db);
// Dark current of one sensor pixel, electrons per second.
double darkElectronsPerS(double temperature_c);

}  // namespace sensor

// The expected count and its standard deviation for a pixel that receives
// `scene_electrons_per_s` per sensor pixel, before clipping.
class SensorResponse {
 public:
  explicit SensorResponse(const SensorExposure& exposure);

  float mean(float scene_electrons_per_s) const {
    return offset_ + counts_per_scene_ * scene_electrons_per_s;
  }
  float variance(float scene_electrons_per_s) const {
    return read_variance_ + shot_variance_per_scene_ * scene_electrons_per_s;
  }

 private:
  float offset_;                   // bias and dark signal, counts
  float counts_per_scene_;         // counts per (electron per second per sensor pixel)
  float read_variance_;            // read noise and dark shot noise, counts^2
  float shot_variance_per_scene_;  // counts^2 per (electron per second per sensor pixel)
};

}  // namespace vistar::emulator
