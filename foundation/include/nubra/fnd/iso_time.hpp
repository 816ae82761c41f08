#pragma once

#include <string>

namespace nubra::fnd {

// UTC time of `seconds` since the epoch as "%Y-%m-%dT%H:%M:SS", followed, when
// precision > 0, by the fraction of the second rounded to `precision` significant
// digits with trailing zeros dropped (nothing when it rounds to 0 or 1).
std::string IsoTime(double seconds, unsigned char precision);

// IsoTime of the system clock now.
std::string IsoTimeNow(unsigned char precision = 6);

}  // namespace nubra::fnd
