#pragma once
// Turning the value texts of the write endpoints (/set, /reset) into parameters, and
// recognising write-protection errors.

#include <string>
#include <string_view>

#include "vistar/common/parameter.hpp"

namespace vistar::server {

// Exactly "true" or "false" is a Bool; a whole integer that fits in 32 bits an Int32;
// any other whole number (a fraction, an exponent, a larger integer) a Double; every
// other text is written as the text itself, type String, which a numeric parameter
// refuses.
common::Parameter parameterFromText(const std::string& name, const std::string& text);

// True when an adapter's error message says the parameter is write-protected.
bool isWriteProtectedError(std::string_view what);

}  // namespace vistar::server
