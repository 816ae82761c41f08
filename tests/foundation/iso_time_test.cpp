/*
 * Checks IsoTime formatting of seconds since the epoch as UTC text with no zone suffix, where
 * precision counts significant fraction digits and trailing zeros are dropped.
 */
#include <gtest/gtest.h>

#include <regex>

#include "nubra/fnd/iso_time.hpp"

using nubra::fnd::IsoTime;

struct IsoCase {
  double seconds;
  unsigned char precision;
  const char* expected;
};

TEST(IsoTime, FormatsUtcWithSignificantFractionDigits) {
  // 2021-01-01T00:00:00Z is 1609459200.
  const IsoCase cases[] = {
      {1609459200.0, 6, "2021-01-01T00:00:00"},
      {1609459200.25, 6, "2021-01-01T00:00:00.25"},
      {1609459205.5, 0, "2021-01-01T00:00:05"},
      {1609459259.126, 2, "2021-01-01T00:00:59.13"},  // two significant digits
      {5.9999, 3, "1970-01-01T00:00:05"},  // rounds to 1: nothing added
      {0.000123456789, 6, "1970-01-01T00:00:00.000123457"},  // small fraction, no exponent form
      {3723.5, 6, "1970-01-01T01:02:03.5"},
  };
  // For example 5.9999 with precision 3 rounds its fraction to 1.00, which is dropped rather than
  // carried, so the seconds stay at 05.
  for (const auto& c : cases) {
    EXPECT_EQ(IsoTime(c.seconds, c.precision), c.expected) << c.seconds << " p=" << int(c.precision);
  }
}

TEST(IsoTime, NowHasTheIsoShape) {
  const std::string now = nubra::fnd::IsoTimeNow(6);
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?)"))) << now;
}
