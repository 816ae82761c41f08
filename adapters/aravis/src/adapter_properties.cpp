/*
 * Turns the adapter's configured properties into an AravisProperties, checking that each known
 * value is a whole number within its own bounds. parseProperties walks the map once. Each known
 * name goes through inRange, which converts the value with wholeNumber and throws with the value's
 * printed text when the conversion fails or the number lies outside the bounds.
 */
#include "adapter_properties.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "nubra/fnd/log.hpp"
#include "vistar/common/number_text.hpp"

namespace vistar::aravis {

namespace {

// An int is taken as is. A double is taken only when it is finite, has no fraction and is below
// 9e15 in magnitude, so its conversion to int64 is exact: 1500.0 gives 1500, while 1500.5 gives
// none. A string is taken only when ParseNumberText reads it as an int. Anything else gives none.
std::optional<std::int64_t> wholeNumber(const common::ParameterValue& value) {
  if (const int* i = std::get_if<int>(&value)) return *i;
  if (const double* d = std::get_if<double>(&value)) {
    if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9e15) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  if (const std::string* text = std::get_if<std::string>(&value)) {
    const auto number = common::ParseNumberText(*text);
    if (number && std::holds_alternative<int>(*number)) return std::get<int>(*number);
  }
  return std::nullopt;
}

// Prints the value through a nameless Parameter, so the error message shows it the way parameters
// are printed elsewhere.
std::string valueText(const common::ParameterValue& value) {
  return common::Parameter("", value, nubra::fnd::datatype::Unspecified).GetValueAsString();
}

std::int64_t inRange(const std::string& name, const common::ParameterValue& value, std::int64_t min,
                     std::int64_t max) {
  const std::optional<std::int64_t> number = wholeNumber(value);
  if (!number || *number < min || *number > max)
    throw std::runtime_error(fmt::format("Aravis: adapter property {} must be a whole number from {} to {}, not '{}'",
                                         name, min, max, valueText(value)));
  return *number;
}

}  // namespace

AravisProperties parseProperties(const std::map<std::string, common::ParameterValue>& properties) {
  AravisProperties result;
  // Map keys are unique, so each field is set at most once. A property that is not listed keeps
  // its default: stream_buffers stays 16 and the optionals stay empty.
  for (const auto& [name, value] : properties) {
    if (name == "packet_size") {
      result.packet_size =
          inRange(name, value, AravisProperties::kMinPacketSize, AravisProperties::kMaxPacketSize);
    } else if (name == "packet_delay") {
      result.packet_delay = inRange(name, value, 0, 1'000'000'000);
    } else if (name == "stream_buffers") {
      // At least two buffers are required in the stream's pool.
      result.stream_buffers = inRange(name, value, 2, AravisProperties::kMaxStreamBuffers);
    } else if (name != "profile") {
      LOG_WARNING("Aravis: unknown adapter property '{}' ignored", name);
    }
  }
  return result;
}

}  // namespace vistar::aravis
