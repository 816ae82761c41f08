#include <gtest/gtest.h>

#include "vistar/server/json.hpp"

using namespace vistar::server;

TEST(Json, EscapesQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\path", "C:\\\\path"},
      {"a\nb\tc\r", "a\\nb\\tc\\r"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x1f", "\\u001f"},
      {"\b\f\x7f", "\\u0008\\u000c\x7f"},  // only bytes below 0x20 are escaped
      {"µs", "µs"},  // UTF-8 passes through
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(jsonEscape(in), out) << in;
  EXPECT_EQ(jsonString("x\"y"), "\"x\\\"y\"");
}
