#include "number_reader.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <locale.h>

namespace vistar::genicam::detail {

namespace {

// Documents always use "." as the decimal point, whatever locale an adapter sets.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isHexPrefixed(const char* text) {
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` starts the way std::from_chars reads a decimal number the same as
// the C library does: a digit, or a minus sign and a digit, and no hexadecimal prefix.
// White space, a plus sign, infinity, NaN and hexadecimal are left to the C library.
bool startsPlainDecimal(const char* text) {
  const char* digits = text[0] == '-' ? text + 1 : text;
  return isDigit(digits[0]) && !isHexPrefixed(digits);
}

}  // namespace

// Documents hold thousands of numbers: std::from_chars reads the common forms several
// times faster than strtoll/strtod, and the C library reads the rest.
std::optional<std::int64_t> readInt64(const char* text, const char** end) {
  const char* const last = text + std::strlen(text);
  if (isHexPrefixed(text)) {
    // The digits must follow the prefix directly (no sign or white space after it).
    unsigned long long bits = 0;
    const std::from_chars_result read = std::from_chars(text + 2, last, bits, 16);
    if (read.ec != std::errc() || read.ptr == text + 2) return std::nullopt;
    if (end) *end = read.ptr;
    return static_cast<std::int64_t>(bits);
  }
  if (startsPlainDecimal(text)) {
    std::int64_t value = 0;
    const std::from_chars_result read = std::from_chars(text, last, value);
    if (read.ec != std::errc()) return std::nullopt;
    if (end) *end = read.ptr;
    return value;
  }
  char* stop = nullptr;
  errno = 0;
  const std::int64_t value = std::strtoll(text, &stop, 10);
  if (stop == text || errno == ERANGE) return std::nullopt;
  if (end) *end = stop;
  return value;
}

std::optional<double> readDouble(const char* text, const char** end) {
  if (startsPlainDecimal(text)) {
    double value = 0.0;
    const std::from_chars_result read = std::from_chars(text, text + std::strlen(text), value);
    // Out of range (including values the two might treat differently near the
    // subnormal boundary) is left to the C library's rules below.
    if (read.ec == std::errc()) {
      if (end) *end = read.ptr;
      return value;
    }
  }
  char* stop = nullptr;
  errno = 0;
  const locale_t locale = cLocale();
  const double value = locale ? strtod_l(text, &stop, locale) : std::strtod(text, &stop);
  if (stop == text) return std::nullopt;
  // ERANGE also flags subnormal results, which doubles do hold (and which the writer
  // produces): only overflow and underflow to zero are out of range.
  if (errno == ERANGE && (std::isinf(value) || value == 0.0)) return std::nullopt;
  if (end) *end = stop;
  return value;
}

bool onlySpace(const char* text) {
  for (; *text; ++text) {
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

std::int64_t childInt64(const pugi::xml_node& child, std::int64_t fallback) {
  const char* text = child.child_value();
  if (*text == '\0') return fallback;
  return readInt64(text).value_or(fallback);
}

double childDouble(const pugi::xml_node& child, double fallback) {
  const char* text = child.child_value();
  if (*text == '\0') return fallback;
  return readDouble(text).value_or(fallback);
}

std::string childText(const pugi::xml_node& child, const std::string& fallback) {
  return child ? std::string(child.child_value()) : fallback;
}

}  // namespace vistar::genicam::detail
