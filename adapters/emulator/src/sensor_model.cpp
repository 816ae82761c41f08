/*
 * Computes the sensor's conversion factors once per exposure, so that SensorResponse's mean and
 * variance each cost one multiply-add per pixel.
 */
#include "sensor_model.hpp"

#include <cmath>

namespace vistar::emulator {

namespace sensor {

double gainFactor(double gain_db) { return std::pow(10.0, gain_db / 20.0); }

double darkElectronsPerS(double temperature_c) {
  // With the reference of 25 C and a doubling every 6 C, 31 C gives 100 e/s and 19 C gives 25 e/s.
  return kDarkElectronsPerS * std::exp2((temperature_c - kDarkReferenceC) / kDarkDoublingC);
}

}  // namespace sensor

SensorResponse::SensorResponse(const SensorExposure& exposure) {
  const double seconds = exposure.exposure_us * 1e-6;
  const double counts_per_electron = sensor::kCountsPerElectron * sensor::gainFactor(exposure.gain_db);
  const double pixels = exposure.binned_pixels;
  const double dark_electrons = sensor::darkElectronsPerS(exposure.temperature_c) * seconds * pixels;
  offset_ = static_cast<float>(sensor::kBiasCounts + counts_per_electron * dark_electrons);
  counts_per_scene_ = static_cast<float>(counts_per_electron * seconds * pixels);
  const double squared = counts_per_electron * counts_per_electron;
  // Dark electrons add shot noise equal to their count; read noise is counted once per binned
  // read.
  read_variance_ = static_cast<float>(
      squared * (sensor::kReadNoiseElectrons * sensor::kReadNoiseElectrons + dark_electrons));
  shot_variance_per_scene_ = static_cast<float>(squared * seconds * pixels);
}

}  // namespace vistar::emulator
