/*
 * Checks Parameter storage, its typed GetValue accessor and the log lines GetValue writes,
 * including when the requested type differs from the held alternative.
 */
#include <gtest/gtest.h>

#include "capture_logger.hpp"
#include "vistar/common/parameter.hpp"

using vistar::common::Parameter;
using namespace nubra::fnd;
using vistar::test::captureLog;

TEST(ParameterGetValue, ExactAlternativeIsReturned) {
  // Called only for its effect of setting up capture at the info level; the returned log is not
  // inspected.
  captureLog(kInfo);
  EXPECT_EQ(Parameter("a", 5, datatype::Int32).GetValue<int>(), 5);
  EXPECT_FLOAT_EQ(Parameter("a", 2.5f, datatype::Float).GetValue<float>(), 2.5f);
  EXPECT_DOUBLE_EQ(Parameter("a", 2.5, datatype::Double).GetValue<double>(), 2.5);
  EXPECT_EQ(Parameter("a", std::string("x"), datatype::String).GetValue<std::string>(), "x");
  EXPECT_TRUE(Parameter("a", true, datatype::Bool).GetValue<bool>());
}

TEST(ParameterGetValue, WrongAlternativeLogsIllegalTypeAndReturnsZero) {
  // Written without a level check, so even OFF shows it.
  auto& log = captureLog(kOff);
  // Asking for a double from an int parameter gives zero, and the log names the requested type by
  // its mangled typeid name, here "d" for double.
  EXPECT_EQ(Parameter("Gain", 5, datatype::Int32).GetValue<double>(), 0.0);
  EXPECT_TRUE(log.contains("Illegal type: d encountered - parameter: Gain"));

  EXPECT_EQ(Parameter("Flag", true, datatype::Bool).GetValue<std::string>(), "");
  // The std::string type appears the same way, in its full mangled form.
  EXPECT_TRUE(log.contains("Illegal type: NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE encountered - parameter: Flag"));

  EXPECT_EQ(Parameter("x", 1.0, datatype::Double).GetValue<int>(), 0);
  EXPECT_FALSE(Parameter("x", 1, datatype::Int32).GetValue<bool>());
  EXPECT_EQ(Parameter("x", 1, datatype::Int32).GetValue<float>(), 0.0f);
  EXPECT_TRUE(log.contains("Illegal type: i encountered"));
  EXPECT_TRUE(log.contains("Illegal type: b encountered"));
  EXPECT_TRUE(log.contains("Illegal type: f encountered"));
}

TEST(ParameterGetValue, TraceShowsTheSignature) {
  // At trace level each GetValue call logs its source location and full function signature.
  auto& log = captureLog(kTrace);
  Parameter("x", 1, datatype::Int32).GetValue<int>();
  EXPECT_TRUE(log.contains("../common/src/include/vistar/common/parameter.hpp:78:GetValue:"));
  EXPECT_TRUE(log.contains("const T vistar::common::Parameter::GetValue() const [with T = int]"));
}

TEST(Parameter, StoreAndText) {
  Parameter p;
  p.Store("ExposureTime", 1.5, datatype::Double);
  EXPECT_EQ(p.GetName(), "ExposureTime");
  EXPECT_EQ(p.GetType(), datatype::Double);
  EXPECT_EQ(p.GetValueAsString(), "1.5");
  EXPECT_EQ(Parameter("b", false, datatype::Bool).GetValueAsString(), "false");
  // Metadata starts empty; GetMetadata still returns a writable reference, and the write is kept.
  EXPECT_FALSE(p.metadata.has_value());
  p.GetMetadata().unit = "us";
  EXPECT_EQ(p.GetMetadata().unit, "us");
}
