/*
 * Converts the ParameterValue variant into numbers, whole numbers and enumeration indices for
 * feature and property writes. A value that does not convert throws std::runtime_error naming the
 * feature. Text is parsed with common::ParseNumberText, and a bool is never accepted as a number.
 */
#include "feature_value.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "vistar/common/number_text.hpp"

namespace vistar::emulator {

namespace {

// Strips spaces, tabs, carriage returns and line feeds from both ends; text made only of these
// becomes empty.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The whole text as a finite decimal number, or nothing.
bool parseNumber(const std::string& text, double& out) {
  const auto number = common::ParseNumberText(text);
  if (!number) return false;
  // Each numeric alternative of the parsed result is widened to double.
  out = std::visit([](auto value) { return static_cast<double>(value); }, *number);
  return true;
}

// Text is shown in quotes; otherwise the value is shown as true or false.
[[noreturn]] void notANumber(const std::string& feature, const common::ParameterValue& value) {
  const std::string shown = std::holds_alternative<std::string>(value)
                                ? "'" + std::get<std::string>(value) + "'"
                                : std::string(std::get<bool>(value) ? "true" : "false");
  throw std::runtime_error(fmt::format("{}: {} is not a number", feature, shown));
}

}  // namespace

double toNumber(const std::string& feature, const common::ParameterValue& value) {
  if (const int* i = std::get_if<int>(&value)) return *i;
  if (const float* f = std::get_if<float>(&value)) {
    // Infinity and NaN are reported as "'non-finite' is not a number".
    if (!std::isfinite(*f)) notANumber(feature, std::string("non-finite"));
    return *f;
  }
  if (const double* d = std::get_if<double>(&value)) {
    if (!std::isfinite(*d)) notANumber(feature, std::string("non-finite"));
    return *d;
  }
  if (const std::string* text = std::get_if<std::string>(&value)) {
    double number = 0.0;
    if (parseNumber(*text, number)) return number;
  }
  notANumber(feature, value);
}

// An int is returned directly; anything else goes through toNumber, so 3.0 and "3" give 3 while
// 3.5 is rejected. The 9e15 limit lies just below 2^53.
std::int64_t toInteger(const std::string& feature, const common::ParameterValue& value) {
  if (const int* i = std::get_if<int>(&value)) return *i;
  const double number = toNumber(feature, value);
  constexpr double kLimit = 9.0e15;  // well inside the exactly representable range
  if (number != std::floor(number) || std::fabs(number) > kLimit)
    throw std::runtime_error(fmt::format("{}: {} is not a whole number", feature, number));
  return static_cast<std::int64_t>(number);
}

std::size_t toEntryIndex(const std::string& feature, const common::ParameterValue& value,
                         const std::vector<std::string>& entries) {
  // Names match exactly after trimming and are case-sensitive: " Mono8 " matches, but "mono8" does
  // not.
  if (const std::string* text = std::get_if<std::string>(&value)) {
    const std::string name = trimmed(*text);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == name) return i;
  }
  // Bools are left out so that true is not taken as index 1. A number or numeric text that matched
  // no name is used as an index, so "1" picks the second entry.
  if (!std::holds_alternative<bool>(value)) {
    try {
      const std::int64_t index = toInteger(feature, value);
      if (index >= 0 && static_cast<std::size_t>(index) < entries.size())
        return static_cast<std::size_t>(index);
    } catch (const std::runtime_error&) {
      // not a number either: reported below
    }
  }
  // The rejected value is shown through Parameter's own text conversion, whatever its type.
  const std::string shown = common::Parameter("", value, nubra::fnd::datatype::Unspecified).GetValueAsString();
  throw std::runtime_error(fmt::format("{}: '{}' is not one of {}", feature, shown, fmt::join(entries, ", ")));
}

}  // namespace vistar::emulator
