#pragma once
// The emulator's features as a GenICam register description.

#include <string>
#include <vector>

#include "vistar/common/parameter.hpp"

namespace vistar::emulator {

// A GenICam XML document with one node per feature (integers, floats, enumerations
// with their entries, strings) and a "Root" category listing them in order.
std::string genicamDescription(const std::vector<common::Parameter>& features);

}  // namespace vistar::emulator
