/*
 * Decides whether a text is exactly one decimal number, and returns it as an int when it is a
 * plain integer within 32 bits, else as a double. A hand-written scanner first checks the whole
 * trimmed text against the accepted grammar. Only then do strtoll and strtod convert it, so their
 * lenient prefix parsing never decides acceptance.
 */
#include "vistar/common/number_text.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vistar::common {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Scans digits from `pos`; their count.
std::size_t digitsAt(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && isDigit(text[pos])) ++pos;
  return pos - start;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // Text made only of blanks yields an empty view, which later fails the digit check.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::optional<std::variant<int, double>> ParseNumberText(std::string_view text) {
  const std::string_view number = trimmed(text);
  std::size_t pos = 0;
  if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) ++pos;
  std::size_t digits = digitsAt(number, pos);
  bool integral = true;
  if (pos < number.size() && number[pos] == '.') {
    ++pos;
    digits += digitsAt(number, pos);
    integral = false;
  }
  // Digits are counted across both sides of the point, so "5." and ".5" pass while "." and "-"
  // alone do not.
  if (digits == 0) return std::nullopt;
  if (pos < number.size() && (number[pos] == 'e' || number[pos] == 'E')) {
    ++pos;
    if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) ++pos;
    // An exponent marker needs at least one digit, so "1e" and "1e+" are rejected.
    if (digitsAt(number, pos) == 0) return std::nullopt;
    integral = false;
  }
  if (pos != number.size()) return std::nullopt;

  const std::string copy(number);  // strtod and strtoll need a terminated text
  if (integral) {
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    // "3000000000" overflows int here and falls through to the double 3e9; strtoll's ERANGE does
    // the same for larger integers.
    if (errno != ERANGE && value >= INT_MIN && value <= INT_MAX) return static_cast<int>(value);
  }
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // Overflow such as "1e999" yields infinity and is refused, while underflow keeps strtod's tiny
  // or zero result.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace vistar::common
