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

TEST(Json, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},                       // a byte that is never UTF-8
      {"\x80", fffd},                                         // stray continuation byte
      {"\xC3", fffd},                                         // cut short at the end
      {"\xC3(", fffd + "("},                                  // lead without its continuation
      {"\xC0\xAF", fffd + fffd},                              // overlong '/'
      {"\xE0\x80\xAF", fffd + fffd + fffd},                   // overlong three-byte form
      {"\xED\xA0\x80", fffd + fffd + fffd},                   // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},        // beyond U+10FFFF
      {"\xE2\x82\xAC \xF0\x9F\x93\xB7", "\xE2\x82\xAC \xF0\x9F\x93\xB7"},  // euro sign and camera: valid
      {"\xE2\x82\"", fffd + fffd + "\\\""},                   // cut short by a quote, which is still escaped
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(jsonEscape(in), out) << in;
}
