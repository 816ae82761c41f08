#pragma once
// Faults the emulator can be told to show, through adapter properties. All are off by
// default.
//   fail_connect        "true"/"1": connect() throws
//   fail_receive_after  N > 0: receiveFrame() throws once N frames of the current
//                       acquisition were delivered
//   read_delay_ms       N > 0: every read (readParameter, readParameters, scan) takes
//                       N ms longer

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "vistar/common/parameter.hpp"

namespace vistar::emulator {

struct FaultSettings {
  bool fail_connect = false;
  std::int64_t fail_receive_after = 0;  // 0: never
  std::chrono::milliseconds read_delay{0};
};

constexpr double kDefaultAmbientTemperature = 25.0;  // degrees Celsius

// The emulator's adapter properties.
//   ambient_temperature  degrees Celsius the sensor starts at and warms up from (-40 to 80)
struct EmulatorProperties {
  std::int32_t sensor_width = 0;  // 0: keep the current size
  std::int32_t sensor_height = 0;
  double ambient_temperature = kDefaultAmbientTemperature;
  FaultSettings faults;
};

// Reads the properties handed to initialise. Unknown names are logged and ignored;
// a value that does not fit throws std::runtime_error naming the property.
EmulatorProperties parseProperties(const std::map<std::string, common::ParameterValue>& properties);

}  // namespace vistar::emulator
