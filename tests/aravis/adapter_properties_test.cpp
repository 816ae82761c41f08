// The adapter properties: defaults, accepted forms and refusals.

#include <gtest/gtest.h>

#include <stdexcept>

#include "adapter_properties.hpp"

namespace vistar::aravis {
namespace {

using Properties = std::map<std::string, common::ParameterValue>;

// Unset packet values stay nullopt and stream_buffers defaults to 16. A numeric string, an int and
// a whole double are all accepted, and the unrelated keys are ignored.
TEST(AravisProperties, DefaultsAndAcceptedValues) {
  const AravisProperties defaults = parseProperties({});
  EXPECT_EQ(defaults.packet_size, std::nullopt);
  EXPECT_EQ(defaults.packet_delay, std::nullopt);
  EXPECT_EQ(defaults.stream_buffers, 16);

  const AravisProperties set = parseProperties(Properties{{"packet_size", std::string("8192")},
                                                          {"packet_delay", 1000},
                                                          {"stream_buffers", 4.0},
                                                          {"profile", std::string("lab")},
                                                          {"unknown", std::string("x")}});
  EXPECT_EQ(set.packet_size, 8192);
  EXPECT_EQ(set.packet_delay, 1000);
  EXPECT_EQ(set.stream_buffers, 4);
}

// Refused values include non-numbers, sizes below and above the range, a negative delay, one
// buffer, a fraction, an empty string, an exponent string and a bool. Each refusal's message must
// name "adapter property" followed by the key.
TEST(AravisProperties, ValuesOutOfRangeOrNotWholeNumbersAreRefusedByName) {
  const std::pair<const char*, common::ParameterValue> bad[] = {
      {"packet_size", std::string("jumbo")}, {"packet_size", 100},           {"packet_size", 70000},
      {"packet_delay", -1},                 {"stream_buffers", 1},           {"stream_buffers", 2.5},
      {"stream_buffers", std::string("")},  {"stream_buffers", std::string("1e3")}, {"stream_buffers", true},
  };
  for (const auto& [name, value] : bad) {
    try {
      parseProperties(Properties{{name, value}});
      // Reached only when no exception was thrown. An exception other than runtime_error would
      // escape and fail the test.
      ADD_FAILURE() << name << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("adapter property ") + name), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vistar::aravis
