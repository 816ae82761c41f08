/*
 * Checks the two conversions between GenICam nodes and Parameters: nodeToParameter maps each node
 * type to a value, a DataType and metadata, and parameterToNode writes a Parameter's value into a
 * node, converting between numeric and text forms where it can and otherwise refusing with one
 * warning and leaving the node as it was. A round trip through both restores each valued node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture_logger.hpp"
#include "genicam_test_util.hpp"
#include "vistar/genicam/parameter_conversion.hpp"

namespace vistar::genicam {
namespace {

namespace dt = nubra::fnd::datatype;
using test::dump;
using vistar::common::Parameter;
using vistar::common::ParameterValue;
using vistar::test::captureLog;

// A node of type T called `name`, with a description.
template <typename T>
T described(const std::string& name) {
  // Only name and description are set; every other field keeps its default, so each test states
  // just what differs.
  T node;
  node.name = name;
  node.description = name + " description";
  return node;
}

// ---- node to parameter ------------------------------------------------------

TEST(NodeToParameter, IntegerKeepsTheLow32BitsAndItsRangeAsDoubles) {
  auto node = described<IntegerNode>("Width");
  // The value is cut to its low 32 bits, so 2^32 + 1 becomes 1.
  node.value = 4294967297;  // 2^32 + 1
  node.min = -5;
  node.inc = 3;
  node.unit = "px";
  // Set only to show that the display name is not copied into the metadata.
  node.displayName = "not carried";
  const Parameter p = nodeToParameter(node);
  EXPECT_EQ(p.GetName(), "Width");
  EXPECT_EQ(p.GetType(), dt::Int32);
  ASSERT_TRUE(std::holds_alternative<int>(p.value));
  EXPECT_EQ(std::get<int>(p.value), 1);
  ASSERT_TRUE(p.metadata.has_value());
  const auto& m = *p.metadata;
  EXPECT_EQ(m.camera_name, "Width");
  EXPECT_EQ(m.description, "Width description");
  EXPECT_EQ(m.min, -5.0);
  // The default maximum, the largest int64, becomes 2^63 as a double because 9223372036854775807
  // is not exactly representable.
  EXPECT_EQ(m.max, 9223372036854775808.0);
  EXPECT_EQ(m.increment, 3.0);
  EXPECT_EQ(m.unit, "px");
  EXPECT_TRUE(m.allowed.empty());
  EXPECT_FALSE(m.default_value.has_value());

  node.value = -1;
  EXPECT_EQ(std::get<int>(nodeToParameter(node).value), -1);
  node.value = 2147483648;  // 2^31 wraps to the smallest int
  EXPECT_EQ(std::get<int>(nodeToParameter(node).value), std::numeric_limits<int>::min());
}

TEST(NodeToParameter, FloatIsRoundedToSinglePrecisionButItsRangeIsNot) {
  auto node = described<FloatNode>("Exposure");
  node.value = 0.1;
  node.min = 0.1;
  node.max = 1e300;
  node.unit = "us";
  node.representation = "Linear";
  const Parameter p = nodeToParameter(node);
  EXPECT_EQ(p.GetType(), dt::Float);
  ASSERT_TRUE(std::holds_alternative<float>(p.value));
  // The value is stored as a float, so it equals 0.1f, while min and max keep full double
  // precision, as 1e300 shows, which would not fit in a float.
  EXPECT_EQ(std::get<float>(p.value), 0.1f);
  EXPECT_EQ(p.metadata->min, 0.1);
  EXPECT_EQ(p.metadata->max, 1e300);
  EXPECT_FALSE(p.metadata->increment.has_value());
  EXPECT_EQ(p.metadata->unit, "us");
}

TEST(NodeToParameter, OtherTypesBecomeBoolOrString) {
  auto boolean = described<BooleanNode>("Flag");
  boolean.value = true;
  auto text = described<StringNode>("Model");
  text.value = "Vistar";
  auto enumeration = described<EnumerationNode>("Mode");
  // The duplicate entry is kept: allowed lists the entries verbatim and in order, and entryValues
  // is not carried.
  enumeration.entries = {"On", "Off", "On"};
  enumeration.entryValues = {{"On", 1}, {"Off", 0}};
  enumeration.value = "Off";
  auto category = described<CategoryNode>("Root");
  category.features = {"Model"};
  struct Case {
    Node node;
    ParameterValue value;
    nubra::fnd::DataType type;
    std::vector<std::string> allowed;
  };
  const Case cases[] = {
      {boolean, true, dt::Bool, {}},
      {text, std::string("Vistar"), dt::String, {}},
      {enumeration, std::string("Off"), dt::String, {"On", "Off", "On"}},
      {described<CommandNode>("Start"), std::string(), dt::String, {}},
      {category, std::string(), dt::String, {}},
  };
  // Commands and categories become empty strings; none of these types carry a range, increment or
  // unit.
  for (const Case& c : cases) {
    const Parameter p = nodeToParameter(c.node);
    const std::string name = getNodeName(c.node);
    EXPECT_EQ(p.GetName(), name);
    EXPECT_EQ(p.value, c.value) << name;
    EXPECT_EQ(p.GetType(), c.type) << name;
    ASSERT_TRUE(p.metadata.has_value());
    EXPECT_EQ(p.metadata->camera_name, name);
    EXPECT_EQ(p.metadata->description, name + " description");
    EXPECT_EQ(p.metadata->allowed, c.allowed) << name;
    EXPECT_FALSE(p.metadata->min || p.metadata->max || p.metadata->increment) << name;
    EXPECT_EQ(p.metadata->unit, "") << name;
  }
}

TEST(NodeToParameter, AccessModeGivesReadableAndWritable) {
  struct Case {
    AccessMode mode;
    bool readable;
    bool writable;
  };
  // An unknown mode, here 9, is treated as both readable and writable.
  const Case cases[] = {
      {AccessMode::RO, true, false},
      {AccessMode::WO, false, true},
      {AccessMode::RW, true, true},
      {AccessMode::NA, false, false},
      {static_cast<AccessMode>(9), true, true},
  };
  for (const Case& c : cases) {
    for (Node node : {Node(described<IntegerNode>("I")), Node(described<StringNode>("S")), Node(described<EnumerationNode>("E"))}) {
      // Visiting as NodeBase& sets the access mode whichever alternative the node holds.
      std::visit([&](NodeBase& base) { base.accessMode = c.mode; }, node);
      const Parameter p = nodeToParameter(node);
      EXPECT_EQ(p.metadata->readable, c.readable) << static_cast<int>(c.mode);
      EXPECT_EQ(p.metadata->writable, c.writable) << static_cast<int>(c.mode);
    }
    // Commands are always write-only, categories always read-only.
    auto command = described<CommandNode>("C");
    command.accessMode = c.mode;
    EXPECT_FALSE(nodeToParameter(command).metadata->readable);
    EXPECT_TRUE(nodeToParameter(command).metadata->writable);
    auto category = described<CategoryNode>("K");
    category.accessMode = c.mode;
    EXPECT_TRUE(nodeToParameter(category).metadata->readable);
    EXPECT_FALSE(nodeToParameter(category).metadata->writable);
  }
}

// ---- parameter to node ------------------------------------------------------

struct WriteCase {
  // One write: a label for failure messages, the node before, the value given, whether
  // parameterToNode should accept it and the node expected afterwards.
  const char* label;
  Node node;
  ParameterValue value;
  bool accepted;
  Node expected;  // the node afterwards
};

// Returns a copy of node with its value field set, wrapped as a Node.
template <typename T, typename V>
Node withValue(T node, V value) {
  node.value = value;
  return node;
}

// An enumeration with two entries, currently On; each call builds a fresh node, so no case sees
// another's changes.
Node mode() {
  auto node = described<EnumerationNode>("Mode");
  node.entries = {"On", "Standby"};
  node.entryValues = {{"On", 1}, {"Standby", 2}};
  node.value = "On";
  return node;
}

void expectWrites(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    Node node = c.node;
    // Every case uses the Unspecified type tag, so what is tested is the held value alternative;
    // whole nodes are compared through dump so that any stray field change shows.
    EXPECT_EQ(parameterToNode(Parameter("P", c.value, dt::Unspecified), node), c.accepted) << c.label;
    EXPECT_EQ(dump(node), dump(c.expected)) << c.label;
  }
}

TEST(ParameterToNode, ValuesOfTheNodesOwnTypeAreTaken) {
  // Debug level is captured so that any log line, even a debug one, would fail the final check.
  auto& log = captureLog(nubra::fnd::kDebug);
  const auto integer = described<IntegerNode>("I");
  const auto real = described<FloatNode>("F");
  const auto boolean = described<BooleanNode>("B");
  const auto text = described<StringNode>("S");
  // A float value reaches a float node as the double of 0.1f, not 0.1, and an empty string is a
  // valid value that clears the text.
  expectWrites({
      {"int", integer, -7, true, withValue(integer, -7)},
      {"float", real, 0.1f, true, withValue(real, static_cast<double>(0.1f))},
      {"bool", boolean, true, true, withValue(boolean, true)},
      {"string", text, std::string("abc"), true, withValue(text, "abc")},
      {"empty string", withValue(text, "x"), std::string(), true, text},
      {"enumeration entry", mode(), std::string("Standby"), true, withValue(std::get<EnumerationNode>(mode()), "Standby")},
  });
  EXPECT_TRUE(log.lines().empty());
}

TEST(ParameterToNode, NoRangeOrAccessCheckIsMade) {
  auto node = described<IntegerNode>("I");
  node.max = 10;
  node.inc = 4;
  node.accessMode = AccessMode::RO;
  Node held = node;
  // A max of 10, a step of 4 and read-only access do not stop 101 from being written.
  EXPECT_TRUE(parameterToNode(Parameter("P", 101, dt::Int32), held));
  EXPECT_EQ(std::get<IntegerNode>(held).value, 101);
}

TEST(ParameterToNode, EnumerationRefusesNamesThatAreNotEntries) {
  // Matching is exact: a missing entry, another case, a trailing space and the empty string are
  // all refused.
  for (const char* name : {"Off", "on", "On ", ""}) {
    auto& log = captureLog();
    Node node = mode();
    EXPECT_FALSE(parameterToNode(Parameter("Mode", std::string(name), dt::String), node)) << name;
    // A refused name leaves the previous entry selected.
    EXPECT_EQ(std::get<EnumerationNode>(node).value, "On");
    EXPECT_TRUE(log.contains(std::string("Enumeration 'Mode': value '") + name + "' not in allowed entries"));
    EXPECT_TRUE(log.contains("WARNING"));
  }
}

TEST(ParameterToNode, CommandIsExecutedAndCategoryRefuses) {
  Node command = described<CommandNode>("Start");
  // Any value executes a command, marking it not done, and both an int and a string are accepted.
  EXPECT_TRUE(parameterToNode(Parameter("Start", 0, dt::Int32), command));
  EXPECT_FALSE(std::get<CommandNode>(command).done);
  EXPECT_TRUE(parameterToNode(Parameter("Start", std::string("x"), dt::String), command));

  auto category = described<CategoryNode>("Root");
  category.features = {"A"};
  Node held = category;
  // A category takes no value, even one of its own feature names, and stays unchanged.
  EXPECT_FALSE(parameterToNode(Parameter("Root", std::string("A"), dt::String), held));
  EXPECT_EQ(dump(held), dump(category));
}

TEST(ParameterToNode, OtherNumericAndTextFormsAreConverted) {
  auto& log = captureLog();
  const auto integer = described<IntegerNode>("I");
  const auto real = described<FloatNode>("F");
  const auto boolean = described<BooleanNode>("B");
  // Numbers going to an integer are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2; text
  // is parsed with surrounding spaces allowed; a boolean takes any nonzero integer as true, and
  // the text true, 1, false or 0.
  expectWrites({
      {"float to integer truncates", integer, 2.9f, true, withValue(integer, 2)},
      {"double to integer truncates", integer, -2.9, true, withValue(integer, -2)},
      {"large double to integer", integer, 5e15, true, withValue(integer, 5000000000000000)},
      {"text to integer", integer, std::string(" -42 "), true, withValue(integer, -42)},
      {"double to float keeps precision", real, 0.1, true, withValue(real, 0.1)},
      {"int to float", real, 3, true, withValue(real, 3.0)},
      {"text to float", real, std::string("2.5e3"), true, withValue(real, 2500.0)},
      {"int 0 to boolean", withValue(boolean, true), 0, true, boolean},
      {"int to boolean", boolean, -5, true, withValue(boolean, true)},
      {"text true", boolean, std::string("true"), true, withValue(boolean, true)},
      {"text 1", boolean, std::string("1"), true, withValue(boolean, true)},
      {"text false", withValue(boolean, true), std::string("false"), true, boolean},
      {"text 0", withValue(boolean, true), std::string("0"), true, boolean},
  });
  // None of these conversions logs a warning or an illegal type.
  EXPECT_FALSE(log.contains("Illegal type"));
  EXPECT_FALSE(log.contains("WARNING"));
}

TEST(ParameterToNode, UnconvertibleValuesAreRefusedAndLeaveTheNodeUnchanged) {
  const auto integer = withValue(described<IntegerNode>("I"), 5);
  const auto real = withValue(described<FloatNode>("F"), 1.5);
  const auto boolean = withValue(described<BooleanNode>("B"), true);
  const auto text = withValue(described<StringNode>("S"), "kept");
  // Refused here: text that is not entirely a decimal integer, bools and NaN into numbers, 1e30
  // which exceeds the int64 range, a double into a boolean even when zero, and any non-string into
  // a string or enumeration.
  const std::vector<WriteCase> cases = {
      {"text that is no integer", integer, std::string("12abc"), false, integer},
      {"hexadecimal text", integer, std::string("0x10"), false, integer},
      {"empty text", integer, std::string(""), false, integer},
      {"bool to integer", integer, true, false, integer},
      {"NaN to integer", integer, std::numeric_limits<double>::quiet_NaN(), false, integer},
      {"huge double to integer", integer, 1e30, false, integer},
      {"text that is no float", real, std::string("fast"), false, real},
      {"bool to float", real, false, false, real},
      {"text yes to boolean", boolean, std::string("yes"), false, boolean},
      {"double to boolean", boolean, 0.0, false, boolean},
      {"int to string", text, 5, false, text},
      {"int to enumeration", mode(), 2, false, mode()},
  };
  for (const WriteCase& c : cases) {
    auto& log = captureLog();
    expectWrites({c});
    // Each refusal writes exactly one warning naming the parameter, and the node compares equal to
    // before.
    EXPECT_EQ(log.count("WARNING"), 1u) << c.label;
    EXPECT_TRUE(log.contains("of parameter 'P'")) << c.label;
  }
  auto& log = captureLog();
  Node node = integer;
  parameterToNode(Parameter("P", std::string("abc"), dt::String), node);
  // The warning names the node type, the node, the value's kind and the parameter.
  EXPECT_TRUE(log.contains("Integer 'I': cannot take the string value of parameter 'P'"));
}

TEST(Conversion, ValuelessNodeThrows) {
  // Both directions dispatch on the held alternative, so a valueless node throws from each.
  Node node = test::valuelessNode();
  try {
    nodeToParameter(node);
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "std::visit: variant is valueless");
  }
  EXPECT_THROW(parameterToNode(Parameter("P", 1, dt::Int32), node), std::bad_variant_access);
}

TEST(Conversion, NodeToParameterAndBackKeepsTheValue) {
  auto enumeration = std::get<EnumerationNode>(mode());
  enumeration.value = "Standby";
  const Node nodes[] = {withValue(described<IntegerNode>("I"), -123), withValue(described<FloatNode>("F"), 0.5),
                        withValue(described<BooleanNode>("B"), true), withValue(described<StringNode>("S"), "txt"),
                        enumeration};
  for (const Node& original : nodes) {
    Node target = original;
    // Clearing the value first ensures the write, not the copy, supplies it; commands and
    // categories hold no value field.
    std::visit(
        [](auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (!std::is_same_v<T, CommandNode> && !std::is_same_v<T, CategoryNode>) n.value = {};
        },
        target);
    // Each value survives the trip: -123 fits in 32 bits, and 0.5 is exact in single precision, so
    // the float rounding loses nothing.
    EXPECT_TRUE(parameterToNode(nodeToParameter(original), target)) << getNodeName(original);
    EXPECT_EQ(dump(target), dump(original));
  }
}

}  // namespace
}  // namespace vistar::genicam
