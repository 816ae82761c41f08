// How configured texts become parameter values: the pre-configuration written at
// connection, and the set values, with their report lines.

#include "scripted_camera_fixture.hpp"

using vistar::common::Parameter;
using vistar::common::ParameterValue;
using vistar::test::ScriptedCameraTest;
namespace dt = nubra::fnd::datatype;

namespace {

// Each case pairs a configured text with the value and type tag it should become. The same text
// can convert differently on the two paths: "2.5" is tagged Float when pre-configured but Double
// as a set value, and "true" stays text when pre-configured but becomes a Bool as a set value.
struct ValueCase {
  const char* label;
  std::string text;
  ParameterValue value;
  nubra::fnd::DataType type;
};

// Renders a value through Parameter's string conversion plus its variant index, so a failure
// message shows which alternative was written (for example integer 12 against double 12).
std::string describe(const ParameterValue& value) {
  return Parameter("", value, dt::Unspecified).GetValueAsString() + " (alternative " +
         std::to_string(value.index()) + ")";
}

// Checks the variant alternative, the value and the type tag as three separate expectations, each
// labelled with the case, so a failure points at the part that differs.
void expectWritten(const Parameter& written, const ValueCase& c) {
  EXPECT_EQ(written.value.index(), c.value.index()) << c.label << ": " << describe(written.value);
  EXPECT_EQ(written.value, c.value) << c.label;
  EXPECT_EQ(written.GetType(), c.type) << c.label;
}

}  // namespace

// ------------------------------------------------------------- pre-configuration

class ControllerPreconfig : public ScriptedCameraTest, public testing::WithParamInterface<ValueCase> {};

// One pre-config entry, "P", is written during connected(). Exactly one write must reach the
// camera, and the INFO line must count that one parameter.
TEST_P(ControllerPreconfig, WritesTheConvertedValue) {
  const ValueCase& c = GetParam();
  config_.adapter.preconfig = {{"P", c.text}};
  connected();
  const auto writes = journal_->writesSnapshot();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].GetName(), "P");
  expectWritten(writes[0], c);
  EXPECT_TRUE(logged("INFO", "Applying 1 pre-config parameters"));
}

// The pre-config rules shown here: a dot or an exponent gives a Float-tagged double ("2e1" becomes
// 20.0). A whole number in int range gives Int32. "99999999999" is above 2147483647, so it falls
// back to a Float-tagged double. Anything with trailing characters, a hex prefix, a word, "true"
// or nothing at all stays text. Case labels become the test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerPreconfig,
    testing::Values(ValueCase{"DotIsFloatTypedDouble", "2.5", 2.5, dt::Float},
                    ValueCase{"Integer", "12", 12, dt::Int32},
                    ValueCase{"NegativeInteger", "-3", -3, dt::Int32},
                    ValueCase{"TrueIsText", "true", std::string("true"), dt::String},
                    ValueCase{"WordIsText", "Mono16", std::string("Mono16"), dt::String},
                    ValueCase{"EmptyIsEmptyText", "", std::string(""), dt::String},
                    ValueCase{"ExponentIsFloatTypedDouble", "2e1", 20.0, dt::Float},
                    ValueCase{"TrailingTextIsText", "12abc", std::string("12abc"), dt::String},
                    ValueCase{"HexIsText", "0x10", std::string("0x10"), dt::String},
                    ValueCase{"IntegerTooLargeIsFloatTypedDouble", "99999999999", 99999999999.0, dt::Float}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

// With integer writes refused for "Mode", "3" is written twice: first as an integer and then as
// its text. The journal keeps only the accepted text write, while the call list shows both
// attempts.
TEST_F(ScriptedCameraTest, PreconfigFallsBackToTextWhenTheIntegerWriteFails) {
  journal_->refuse_int_for = {"Mode"};
  config_.adapter.preconfig = {{"Mode", "3"}};
  connected();
  const auto writes = journal_->writesSnapshot();
  ASSERT_EQ(writes.size(), 1u);
  expectWritten(writes[0], ValueCase{"IntRefused", "3", std::string("3"), dt::String});
  EXPECT_EQ(journal_->callsSnapshot(), (std::vector<std::string>{"connect", "write Mode", "write Mode"}));
}

// Entries are given as D, A, C, B but are written A, B, C, D, so the walk goes in name order. B's
// failure becomes a warning, and the walk goes on to C and D. Connection still succeeds, and the
// failed write is absent from the journal. "x.y" is not a number, so it goes as text.
TEST_F(ScriptedCameraTest, PreconfigFailuresAreWarningsAndTheWalkGoesOnInNameOrder) {
  journal_->write_errors = {{"B", "range error"}};
  config_.adapter.preconfig = {{"D", "4"}, {"A", "x.y"}, {"C", "7"}, {"B", "2.0"}};
  EXPECT_TRUE(connected().isConnected());
  EXPECT_TRUE(logged("WARNING", "Failed to set pre-config parameter B: range error"));
  EXPECT_EQ(journal_->callsSnapshot(),
            (std::vector<std::string>{"connect", "write A", "write B", "write C", "write D"}));
  const auto writes = journal_->writesSnapshot();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].GetName(), "A");
  EXPECT_EQ(writes[0].GetType(), nubra::fnd::datatype::String);  // not a number: written as its text
  EXPECT_EQ(writes[1].GetName(), "C");
  EXPECT_EQ(writes[2].GetName(), "D");
}

// A text value has no further fallback, so its failing write ends as a warning, and the camera
// stays connected.
TEST_F(ScriptedCameraTest, PreconfigWriteOfTextThatAlsoFailsIsAWarning) {
  journal_->write_errors = {{"Mode", "unknown feature"}};
  config_.adapter.preconfig = {{"Mode", "fast"}};
  EXPECT_TRUE(connected().isConnected());
  EXPECT_TRUE(logged("WARNING", "Failed to set pre-config parameter Mode: unknown feature"));
}

// ------------------------------------------------------------- set values

class ControllerSetValue : public ScriptedCameraTest, public testing::WithParamInterface<ValueCase> {};

// Set values are applied only by applySetValues after connecting. Each success is logged as "
// name = text [OK]" with two leading spaces and the text exactly as configured.
TEST_P(ControllerSetValue, WritesTheConvertedValueAndReportsOk) {
  const ValueCase& c = GetParam();
  config_.set_values = {{"S", c.text}};
  vistar::server::CameraController& controller = connected();
  controller.applySetValues();
  const auto writes = journal_->writesSnapshot();
  ASSERT_EQ(writes.size(), 1u);
  expectWritten(writes[0], c);
  EXPECT_TRUE(logged("INFO", "  S = " + c.text + " [OK]"));
}

// The set-value rules differ from pre-config. A dot or an exponent gives Double ("1e-3" becomes
// 0.001). Only the lower and capitalised forms of true and false become Bool; "TRUE" stays text.
// "1.2.3" and trailing characters stay text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerSetValue,
    testing::Values(ValueCase{"DotIsDouble", "2.5", 2.5, dt::Double},
                    ValueCase{"ThreeNumbersAreText", "1.2.3", std::string("1.2.3"), dt::String},
                    ValueCase{"ExponentIsDouble", "2e1", 20.0, dt::Double},
                    ValueCase{"SmallExponentIsDouble", "1e-3", 0.001, dt::Double},
                    ValueCase{"LowerTrue", "true", true, dt::Bool},
                    ValueCase{"UpperTrue", "True", true, dt::Bool},
                    ValueCase{"LowerFalse", "false", false, dt::Bool},
                    ValueCase{"UpperFalse", "False", false, dt::Bool},
                    ValueCase{"ShoutedTrueIsText", "TRUE", std::string("TRUE"), dt::String},
                    ValueCase{"Integer", "42", 42, dt::Int32},
                    ValueCase{"TrailingTextIsText", "12abc", std::string("12abc"), dt::String},
                    ValueCase{"Word", "StarField", std::string("StarField"), dt::String},
                    ValueCase{"Empty", "", std::string(""), dt::String}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

// write_error makes the scripted write of A fail with that message. non_std makes it throw
// something that is not a std::exception. ignore_write_protected maps to the setup option of that
// name, and level and line give the expected log entry.
struct SetValueFailureCase {
  const char* label;
  std::string text;
  std::string write_error;  // empty: the write succeeds
  bool non_std;
  bool ignore_write_protected;
  std::string level;
  std::string line;
};

class ControllerSetValueFailure : public ScriptedCameraTest,
                                  public testing::WithParamInterface<SetValueFailureCase> {};

// A sorts before Z, so A fails first. The test shows that the failure neither throws out of
// applySetValues nor stops Z, and that the opening and closing summary lines are still logged.
TEST_P(ControllerSetValueFailure, IsReportedAndTheWalkGoesOn) {
  const SetValueFailureCase& c = GetParam();
  config_.setup.ignore_write_protected_pars = c.ignore_write_protected;
  config_.set_values = {{"A", c.text}, {"Z", "1"}};
  if (!c.write_error.empty()) journal_->write_errors["A"] = c.write_error;
  if (c.non_std) journal_->write_non_std_errors = {"A"};
  vistar::server::CameraController& controller = connected();
  EXPECT_NO_THROW(controller.applySetValues());
  EXPECT_TRUE(logged(c.level, c.line)) << c.line;
  EXPECT_FALSE(logged("INFO", "  A = " + c.text + " [OK]"));
  EXPECT_TRUE(logged("INFO", "  Z = 1 [OK]"));
  EXPECT_TRUE(logged("INFO", "Applying 2 set values"));
  EXPECT_TRUE(logged("INFO", "Set values application complete"));
}

// With the ignore option on, messages containing "write-protected" or "access-denied" become
// WARNING "[SKIPPED: write-protected]". With it off, they are ERROR "[FAILED: message]". A
// non-standard throw is reported as "unknown exception".
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerSetValueFailure,
    testing::Values(
        SetValueFailureCase{"PlainError", "5", "out of range", false, true, "ERROR",
                            "  A = 5 [FAILED: out of range]"},
        SetValueFailureCase{"WriteProtectSkipped", "5", "parameter is write-protected", false, true,
                            "WARNING", "  A = 5 [SKIPPED: write-protected]"},
        SetValueFailureCase{"AccessDeniedSkipped", "5", "access-denied: read-only", false, true, "WARNING",
                            "  A = 5 [SKIPPED: write-protected]"},
        SetValueFailureCase{"WriteProtectNotIgnored", "5", "parameter is write-protected", false, false,
                            "ERROR", "  A = 5 [FAILED: parameter is write-protected]"},
        SetValueFailureCase{"AccessDeniedNotIgnored", "5", "access-denied", false, false, "ERROR",
                            "  A = 5 [FAILED: access-denied]"},
        SetValueFailureCase{"NonStdException", "5", "", true, true, "ERROR",
                            "  A = 5 [FAILED: unknown exception]"}),
    [](const testing::TestParamInfo<SetValueFailureCase>& info) { return std::string(info.param.label); });

// While acquiring with auto-stop on, the camera is stopped once before all the writes and started
// once after them, not around each write. The call list is cleared after startAcquisition, so only
// applySetValues's own calls are compared.
TEST_F(ScriptedCameraTest, SetValuesGoInNameOrderDirectlyToTheAdapterWithOneStopAndRestart) {
  config_.setup.auto_stop_acq_on_par_write = true;
  config_.set_values = {{"B", "2"}, {"A", "1"}, {"C", "3"}};
  vistar::server::CameraController& controller = connected();
  controller.startAcquisition();
  journal_->calls.clear();
  controller.applySetValues();
  EXPECT_EQ(journal_->callsSnapshot(),
            (std::vector<std::string>{"stop", "write A", "write B", "write C", "start"}));
  EXPECT_TRUE(logged("INFO", "Stopping acquisition before applying set values "
                             "(setup.auto_stop_acq_on_par_write=true)"));
  EXPECT_TRUE(logged("INFO", "Restarting acquisition after set_values apply"));
  EXPECT_EQ(controller.getState(), "Acquiring");
}

// With no acquisition running, auto-stop adds no stop or start calls.
TEST_F(ScriptedCameraTest, SetValuesWithoutRunningAcquisitionDoNotStop) {
  config_.setup.auto_stop_acq_on_par_write = true;
  config_.set_values = {{"A", "1"}};
  connected().applySetValues();
  EXPECT_EQ(journal_->callsSnapshot(), (std::vector<std::string>{"connect", "write A"}));
}

// With expo_time 1.0 against frame_rate 2.0 (a period of 0.5), every write is followed by the
// exposure check. Two set values therefore give two warnings.
TEST_F(ScriptedCameraTest, SetValuesWarnAboutExposureAfterEachWrite) {
  config_.set_values = {{"A", "1"}, {"B", "2"}};
  vistar::server::CameraController& controller = connected();
  journal_->basic.expo_time = 1.0;
  journal_->basic.frame_rate = 2.0;
  controller.applySetValues();
  EXPECT_EQ(log_->count("exceeds frame_period"), 2u);
}
