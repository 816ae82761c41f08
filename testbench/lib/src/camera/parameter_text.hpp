#pragma once
// Turning the value texts of the write endpoints (/set, /reset) into parameters, and
// recognising write-protection errors.

#include <string>
#include <string_view>

#include "vistar/common/parameter.hpp"

namespace vistar::server {

// A text with a '.' is a Double (std::stod); exactly "true" or "false" is a Bool;
// anything else an Int32 (std::stoi). A text the number conversion refuses, or whose
// number is out of range, is written as the text itself, type String.
common::Parameter parameterFromText(const std::string& name, const std::string& text);

// True when an adapter's error message says the parameter is write-protected.
bool isWriteProtectedError(std::string_view what);

}  // namespace vistar::server
