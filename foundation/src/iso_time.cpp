/*
 * Formats seconds since the epoch as UTC text with a trimmed fractional part. IsoTime splits the
 * value into whole seconds, formatted through gmtime_r and strftime, and a fraction handed to
 * formatFraction.
 */
#include "nubra/fnd/iso_time.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace nubra::fnd {
namespace {

// ".25" for 0.25 at any precision >= 2; "" when the fraction rounds to 0 or to 1.
std::string formatFraction(double fraction, unsigned char precision) {
  // The negated comparison also rejects a NaN fraction.
  if (precision == 0 || !(fraction > 0.0)) return {};
  const int exponent = static_cast<int>(std::floor(std::log10(fraction)));
  // For 0.25 at precision 6: exponent -1, decimals 6, "0.250000", trimmed to ".25".
  const int decimals = std::max(0, precision - 1 - exponent);
  std::string text = fmt::format("{:.{}f}", fraction, decimals);  // "0.xxx" or "1.000"
  // For 0.9999 at precision 3, "1.000" is produced, and the fraction is dropped.
  if (text.rfind("0.", 0) != 0) return {};                         // rounded up to 1
  text.erase(text.find_last_not_of('0') + 1);
  if (text == "0.") return {};
  return text.substr(1);
}

}  // namespace

std::string IsoTime(double seconds, unsigned char precision) {
  // Non-finite input is printed as the epoch.
  if (!std::isfinite(seconds)) seconds = 0.0;
  const double whole = std::floor(seconds);
  const std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:", &tm);
  return fmt::format("{}{:02d}{}", buffer, tm.tm_sec, formatFraction(seconds - whole, precision));
}

std::string IsoTimeNow(unsigned char precision) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Truncating to whole microseconds first bounds the fraction's digits.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return IsoTime(static_cast<double>(us) / 1e6, precision);
}

}  // namespace nubra::fnd
