/*
 * Calls the server's conversion and JSON helpers directly, without starting a server.
 * parameterFromText turns text into a typed Parameter and isWriteProtectedError classifies camera
 * error messages. parameterJson renders a Parameter with its metadata. The lower-level writer
 * functions and JsonObject format numbers, strings, arrays and maps. One test captures the log to
 * see the warning that a failed typed read produces.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "json/json_writer.hpp"
#include "api/parameter_json.hpp"
#include "camera/parameter_text.hpp"

namespace {

namespace dt = nubra::fnd::datatype;
using vistar::common::Parameter;
using vistar::common::ParameterValue;

// The expected types show the choice. Only lowercase true and false become Bool. Whole-text
// integers that fit, blanks around them allowed, become Int32. Finite decimal or exponent forms,
// or integers too large for Int32, become Double. Anything else stays a String kept verbatim,
// including inf, nan, hex and partial numbers.
TEST(ParameterText, ConvertsLikeTheWriteEndpoints) {
  struct Case {
    std::string text;
    nubra::fnd::DataType type;
    ParameterValue value;
  };
  const std::vector<Case> cases = {
      {"2.5", dt::Double, 2.5},
      {"1.2.3", dt::String, std::string("1.2.3")},  // a number only when the whole text is one
      {"12.5.7", dt::String, std::string("12.5.7")},
      {"-0.5e3", dt::Double, -500.0},
      {"5e-1", dt::Double, 0.5},  // an exponent makes a double
      {"1e1", dt::Double, 10.0},
      {"1E-3", dt::Double, 0.001},
      {"2.", dt::Double, 2.0},
      {".5", dt::Double, 0.5},
      {".", dt::String, std::string(".")},
      {"1e", dt::String, std::string("1e")},
      {"abc.def", dt::String, std::string("abc.def")},
      {"1e999.0", dt::String, std::string("1e999.0")},
      {"1e999", dt::String, std::string("1e999")},  // not finite
      {"inf", dt::String, std::string("inf")},
      {"nan", dt::String, std::string("nan")},
      {"0x10", dt::String, std::string("0x10")},
      {"true", dt::Bool, true},
      {"false", dt::Bool, false},
      {"True", dt::String, std::string("True")},  // only the lowercase words are booleans here
      {"42", dt::Int32, 42},
      {"-7", dt::Int32, -7},
      {"+3", dt::Int32, 3},
      {" 42 ", dt::Int32, 42},  // blanks around a number are allowed
      {" 12abc", dt::String, std::string(" 12abc")},
      {"1,\"force\":true", dt::String, std::string("1,\"force\":true")},
      {"99999999999", dt::Double, 99999999999.0},  // a number too large for an int
      {"Mono8", dt::String, std::string("Mono8")},
      {"", dt::String, std::string("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The name is passed through as given.
    const Parameter parameter = vistar::server::parameterFromText("P", c.text);
    EXPECT_EQ(parameter.GetName(), "P");
    EXPECT_EQ(parameter.GetType(), c.type);
    EXPECT_EQ(parameter.value, c.value);
  }
}

// The cases show a case-sensitive match. Lowercase "access-denied" and "write-protect" anywhere in
// the message count, including within "write-protected"; "Access-Denied" and an empty message do
// not.
TEST(ParameterText, RecognisesWriteProtection) {
  const std::pair<std::string, bool> cases[] = {
      {"access-denied: SensorWidth is read-only", true},
      {"feature is write-protected", true},
      {"write-protect", true},
      {"Access-Denied", false},
      {"out of range", false},
      {"", false},
  };
  for (const auto& [what, expected] : cases) EXPECT_EQ(vistar::server::isWriteProtectedError(what), expected) << what;
}

// Gives each parameter the camera name "Cam" plus its own name, so each expected line can show it.
Parameter withMetadata(Parameter parameter) {
  parameter.GetMetadata().camera_name = "Cam" + parameter.GetName();
  return parameter;
}

// Every integer type prints as "Int32" and Float and Double print as "Float". Unspecified prints
// its value as a quoted string with type Int32. Int64 holding 2.5 prints 0 and logs a warning. A
// NaN prints as null.
TEST(ParameterJson, ValuesFollowTheirDataType) {
  auto& log = vistar::test::captureLog(nubra::fnd::kInfo);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Parameter parameter;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Parameter("I", 20, dt::Int32), R"({"value":20,"camera":"CamI","type":"Int32")"},
      {Parameter("U", 7, dt::UInt16), R"({"value":7,"camera":"CamU","type":"Int32")"},
      {Parameter("F", 1.5f, dt::Float), R"({"value":1.500000,"camera":"CamF","type":"Float")"},
      {Parameter("D", -2.25, dt::Double), R"({"value":-2.250000,"camera":"CamD","type":"Float")"},
      {Parameter("B", true, dt::Bool), R"({"value":true,"camera":"CamB","type":"Bool")"},
      {Parameter("S", std::string("say \"hi\""), dt::String), R"({"value":"say \"hi\"","camera":"CamS","type":"String")"},
      {Parameter("O", 3.5, dt::Unspecified), R"({"value":"3.5","camera":"CamO","type":"Int32")"},
      // An integer type holding a double: the typed read fails and shows 0.
      {Parameter("W", 2.5, dt::Int64), R"({"value":0,"camera":"CamW","type":"Int32")"},
      // JSON has no NaN.
      {Parameter("N", nan, dt::Float), R"({"value":null,"camera":"CamN","type":"Float")"},
  };
  for (const Case& c : cases) {
    const std::string json = vistar::server::parameterJson(withMetadata(c.parameter));
    EXPECT_EQ(json, c.json + R"(,"write_access":true,"allowed":[]})");
  }
  // The warning for the failed read names parameter W.
  EXPECT_TRUE(log.contains("Illegal type: i encountered - parameter: W"));
}

// unit, min, max, increment and description appear only when set, and min, max and increment use
// stream format (1e-06, 1.23457e+06). The second parameter shows a camera name that is printed
// empty and the bounds alone.
TEST(ParameterJson, OptionalMetadataMembers) {
  Parameter parameter("Gain", 20, dt::Int32);
  auto& meta = parameter.GetMetadata();
  meta.camera_name = "GainRaw";
  meta.writable = false;
  meta.allowed = {"Low", "Hi\"gh"};
  meta.unit = "dB";
  meta.min = 1e-6;
  meta.max = 1234567.0;
  meta.increment = 0.5;
  meta.description = std::string("tab\there\nnew \"q\" back\\slash \x01 \x1f \xc2\xb5s\r");
  EXPECT_EQ(vistar::server::parameterJson(parameter),
            R"({"value":20,"camera":"GainRaw","type":"Int32","write_access":false,"allowed":["Low","Hi\"gh"],)"
            R"("unit":"dB","min":1e-06,"max":1.23457e+06,"increment":0.5,)"
            R"("description":"tab\there\nnew \"q\" back\\slash \u0001 \u001f )"
            "\xc2\xb5s\\r\"}");

  Parameter plain("P", 1, dt::Int32);
  plain.GetMetadata().min = 1.0;
  plain.GetMetadata().max = 1e6;
  EXPECT_EQ(vistar::server::parameterJson(plain),
            R"({"value":1,"camera":"","type":"Int32","write_access":true,"allowed":[],"min":1,"max":1e+06})");
}

// jsonFixed prints a set number of rounded decimals: 0.0005 to three places gives 0.001.
// jsonStreamNumber uses the default stream format with six significant digits. It switches to
// exponent form at 1e6 (100000 stays plain) and for small values like 1e-6. Both print non-finite
// values as null.
TEST(JsonWriter, NumberFormats) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vistar::server::jsonFixed(1.5, 6), "1.500000");
  EXPECT_EQ(vistar::server::jsonFixed(2.0, 6), "2.000000");
  EXPECT_EQ(vistar::server::jsonFixed(0.0005, 3), "0.001");
  EXPECT_EQ(vistar::server::jsonFixed(inf, 6), "null");
  const std::pair<double, std::string> stream[] = {
      {1, "1"}, {0.5, "0.5"}, {1e-6, "1e-06"}, {1234567, "1.23457e+06"}, {100000, "100000"}, {1e6, "1e+06"},
      {-3.25, "-3.25"}, {std::nan(""), "null"}, {-inf, "null"},
  };
  for (const auto& [value, text] : stream) EXPECT_EQ(vistar::server::jsonStreamNumber(value), text) << text;
}

TEST(JsonWriter, ObjectsArraysAndMapsAreEscaped) {
  vistar::server::JsonObject object;
  // Member calls chain. text escapes its value, while raw inserts its text unchanged.
  object.text("s", "a\"b").boolean("b", false).integer("i", -3).raw("r", "[1]");
  EXPECT_EQ(object.str(), R"({"s":"a\"b","b":false,"i":-3,"r":[1]})");
  EXPECT_EQ(vistar::server::JsonObject().str(), "{}");
  EXPECT_EQ(vistar::server::jsonStringArray({}), "[]");
  // The output orders keys, putting "a" before "k\"", and escapes both keys and values.
  EXPECT_EQ(vistar::server::jsonStringMap({{"k\"", "v\n"}, {"a", ""}}), R"({"a":"","k\"":"v\n"})");
  // A backslash in the message comes out doubled.
  EXPECT_EQ(vistar::server::statusErrorJson("bad \\ input"), R"({"status":"error","message":"bad \\ input"})");
}

}  // namespace
