#pragma once
// Reading numbers written as text (request values, configuration values, values sent
// to a camera as text). A text is a number only when the whole of it is one: optional
// blanks around an optional sign, digits with an optional fraction and an optional
// decimal exponent. "12abc", "0x10", "1.2.3", "inf" and "" are not numbers.

#include <optional>
#include <string_view>
#include <variant>

namespace vistar::common {

// An integer without fraction or exponent that fits in 32 bits is an int; every other
// number (a fraction, an exponent, or an integer too large for an int) a double.
// Nothing when the text is not a whole number or its value is not finite.
std::optional<std::variant<int, double>> ParseNumberText(std::string_view text);

}  // namespace vistar::common
