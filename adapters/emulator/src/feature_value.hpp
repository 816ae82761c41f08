#pragma once
// Reading a written value in whatever form it arrives: an int or a floating-point
// number, a number written as text, or the name of an enumeration entry.

#include <cstdint>
#include <string>
#include <vector>

#include "vistar/common/parameter.hpp"

namespace vistar::emulator {

// A whole number; a floating-point value must have no fraction. Throws
// std::runtime_error naming the feature otherwise.
std::int64_t toInteger(const std::string& feature, const common::ParameterValue& value);

// A finite number. Throws std::runtime_error naming the feature otherwise.
double toNumber(const std::string& feature, const common::ParameterValue& value);

// The index in `entries` of an entry given by its name, or by its index as a number.
std::size_t toEntryIndex(const std::string& feature, const common::ParameterValue& value,
                         const std::vector<std::string>& entries);

}  // namespace vistar::emulator
