#include "number_reader.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <clocale>
#include <cstdlib>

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

}  // namespace

std::optional<std::int64_t> readInt64(const char* text, const char** end) {
  char* stop = nullptr;
  errno = 0;
  std::int64_t value = 0;
  if (isHexPrefixed(text)) {
    // strtoull would also take a sign or white space after the prefix, or read the
    // lone "0" of "0xZ": the digits must follow the prefix directly.
    if (!std::isxdigit(static_cast<unsigned char>(text[2]))) return std::nullopt;
    const unsigned long long bits = std::strtoull(text, &stop, 16);
    value = static_cast<std::int64_t>(bits);
  } else {
    value = std::strtoll(text, &stop, 10);
    if (stop == text) return std::nullopt;
  }
  if (errno == ERANGE) return std::nullopt;
  if (end) *end = stop;
  return value;
}

std::optional<double> readDouble(const char* text, const char** end) {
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
