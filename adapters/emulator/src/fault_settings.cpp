/*
 * Turns the adapter's property map into EmulatorProperties: sensor size, ambient temperature and
 * the fault switches. Each value is converted from the loose ParameterValue variant and
 * range-checked, and a bad value throws naming the property. Unknown names log a warning and are
 * skipped, while "profile" is accepted silently.
 */
#include "fault_settings.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "emulator_features.hpp"
#include "feature_value.hpp"
#include "nubra/fnd/log.hpp"

namespace vistar::emulator {

namespace {

// A bool is used as it is, and the listed words map to true or false. Any other text goes through
// toInteger, so "1" or "2" gives true, "0" gives false, and "maybe" throws.
bool toFlag(const std::string& name, const common::ParameterValue& value) {
  if (const bool* flag = std::get_if<bool>(&value)) return *flag;
  if (const std::string* text = std::get_if<std::string>(&value)) {
    if (*text == "true" || *text == "True" || *text == "yes" || *text == "on") return true;
    if (*text == "false" || *text == "False" || *text == "no" || *text == "off" || text->empty()) return false;
  }
  return toInteger(name, value) != 0;
}

// Both bounds are inclusive; a negative count is rejected, not treated as 0.
std::int64_t toCount(const std::string& name, const common::ParameterValue& value, std::int64_t max) {
  const std::int64_t count = toInteger(name, value);
  if (count < 0 || count > max)
    throw std::runtime_error(fmt::format("{}: {} is out of range [0, {}]", name, count, max));
  return count;
}

}  // namespace

EmulatorProperties parseProperties(const std::map<std::string, common::ParameterValue>& properties) {
  EmulatorProperties result;
  for (const auto& [name, value] : properties) {
    // Uses the same limits as EmulatorFeatures::setSensorSize. Only the named dimension is set, so
    // the other stays 0.
    if (name == "sensor_width" || name == "sensor_height") {
      const std::int64_t size = toInteger(name, value);
      if (size < EmulatorFeatures::kMinSensorSize || size > EmulatorFeatures::kMaxSensorSize)
        throw std::runtime_error(fmt::format("{}: {} is out of range [{}, {}]", name, size,
                                             EmulatorFeatures::kMinSensorSize, EmulatorFeatures::kMaxSensorSize));
      (name == "sensor_width" ? result.sensor_width : result.sensor_height) = static_cast<std::int32_t>(size);
    } else if (name == "ambient_temperature") {
      result.ambient_temperature = toNumber(name, value);
      // Both bounds are inclusive, matching the range in the message.
      if (!(result.ambient_temperature >= -40.0 && result.ambient_temperature <= 80.0))
        throw std::runtime_error(fmt::format("{}: {} is out of range [-40, 80]", name, result.ambient_temperature));
    } else if (name == "fail_connect") {
      result.faults.fail_connect = toFlag(name, value);
    } else if (name == "fail_receive_after") {
      // fail_receive_after is capped at 2^40 frames.
      result.faults.fail_receive_after = toCount(name, value, 1ll << 40);
    } else if (name == "read_delay_ms") {
      // The delay may be at most 60000 ms, one minute.
      result.faults.read_delay = std::chrono::milliseconds(toCount(name, value, 60000));
    } else if (name != "profile") {
      LOG_WARNING("Emulator: unknown adapter property '{}' ignored", name);
    }
  }
  return result;
}

}  // namespace vistar::emulator
