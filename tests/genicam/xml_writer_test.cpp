/*
 * Tests XmlParser::serialize: the exact text written for a small map, which fields are left out,
 * the digits written for doubles, and how enumeration entries get numbers. It also covers round
 * trips through XmlParser::parse, where fields that are not written come back with their reading
 * defaults. named builds nodes with only a name set. roundTrips pairs each written node with the
 * node expected back, and the last test writes, reads and writes again to check the text is
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "genicam_test_util.hpp"
#include "vistar/genicam/xml_parser.hpp"

namespace vistar::genicam {
namespace {

using test::dump;
using test::nodeAs;

// The XML declaration and the root start tag, left unclosed so callers append " />" for an empty
// map or ">\n" before the children.
const std::string kDeclarationAndRoot =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<RegisterDescription ModelName=\"VistarEmulator\" VendorName=\"Qor\" StandardNameSpace=\"None\" "
    "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
    "MinorVersion=\"0\" SubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"";

// Sets only the name and leaves every other field at the type's default.
template <typename T>
T named(const std::string& name) {
  T node;
  node.name = name;
  return node;
}

// An empty map writes a self-closing root, and reading that text back gives no nodes.
TEST(XmlWriter, EmptyMapGivesDeclarationAndEmptyRoot) {
  EXPECT_EQ(XmlParser::serialize({}), kDeclarationAndRoot + " />\n");
  EXPECT_TRUE(XmlParser::parse(XmlParser::serialize({})).empty());
}

// Nodes are written in key order. Integer writes Inc only when it is not 1, and Float leaves out
// Representation. DisplayName, ToolTip, AccessMode, Command done, String maxLength and Category
// description are never written. Unit and Description appear only when they are not empty. Text
// escapes &, < and > but not quotes. Boolean adds OnValue 1 and OffValue 0.
TEST(XmlWriter, ExactOutputForASmallMap) {
  NodeMap nodes;
  auto exposure = named<FloatNode>("Exposure");
  exposure.description = "Exposure time";
  exposure.value = 1000.5;
  exposure.min = 10;
  exposure.max = 1e6;
  exposure.unit = "us";
  exposure.representation = "Linear";
  nodes["Exposure"] = exposure;
  auto gain = named<IntegerNode>("Gain");
  gain.value = 3;
  gain.max = 48;
  gain.displayName = "Analog gain";
  gain.toolTip = "not written";
  gain.accessMode = AccessMode::RO;
  nodes["Gain"] = gain;
  auto binning = named<IntegerNode>("Binning");
  binning.value = -2;
  binning.min = -4;
  binning.inc = 2;
  nodes["Binning"] = binning;
  auto mode = named<EnumerationNode>("Mode");
  mode.description = "Mode & <state>";
  mode.entries = {"Off", "On"};
  mode.entryValues = {{"Off", 0}, {"On", 1}};
  mode.value = "On";
  nodes["Mode"] = mode;
  auto reset = named<CommandNode>("Reset");
  reset.done = false;
  nodes["Reset"] = reset;
  auto root = named<CategoryNode>("Root");
  root.description = "categories have no description element";
  root.features = {"Gain", "Mode"};
  nodes["Root"] = root;
  auto title = named<StringNode>("Title");
  title.value = "Cam \"1\"";
  title.maxLength = 8;
  nodes["Title"] = title;
  auto trigger = named<BooleanNode>("Trigger");
  trigger.value = true;
  trigger.description = "External trigger";
  nodes["Trigger"] = trigger;
  // A default Boolean writes Value 0 and no Description.
  nodes["Off"] = named<BooleanNode>("Off");

  const std::string expected = kDeclarationAndRoot + ">\n" +
                               "  <Integer Name=\"Binning\">\n"
                               "    <Value>-2</Value>\n"
                               "    <Min>-4</Min>\n"
                               "    <Max>9223372036854775807</Max>\n"
                               "    <Inc>2</Inc>\n"
                               "  </Integer>\n"
                               "  <Float Name=\"Exposure\">\n"
                               "    <Description>Exposure time</Description>\n"
                               "    <Value>1000.5</Value>\n"
                               "    <Min>10</Min>\n"
                               "    <Max>1000000</Max>\n"
                               "    <Unit>us</Unit>\n"
                               "  </Float>\n"
                               "  <Integer Name=\"Gain\">\n"
                               "    <Value>3</Value>\n"
                               "    <Min>0</Min>\n"
                               "    <Max>48</Max>\n"
                               "  </Integer>\n"
                               "  <Enumeration Name=\"Mode\">\n"
                               "    <Description>Mode &amp; &lt;state&gt;</Description>\n"
                               "    <EnumEntry Name=\"Off\">\n"
                               "      <Value>0</Value>\n"
                               "    </EnumEntry>\n"
                               "    <EnumEntry Name=\"On\">\n"
                               "      <Value>1</Value>\n"
                               "    </EnumEntry>\n"
                               "    <Value>1</Value>\n"
                               "  </Enumeration>\n"
                               "  <Boolean Name=\"Off\">\n"
                               "    <Value>0</Value>\n"
                               "    <OnValue>1</OnValue>\n"
                               "    <OffValue>0</OffValue>\n"
                               "  </Boolean>\n"
                               "  <Command Name=\"Reset\" />\n"
                               "  <Category Name=\"Root\">\n"
                               "    <pFeature>Gain</pFeature>\n"
                               "    <pFeature>Mode</pFeature>\n"
                               "  </Category>\n"
                               "  <StringReg Name=\"Title\">\n"
                               "    <Value>Cam \"1\"</Value>\n"
                               "  </StringReg>\n"
                               "  <Boolean Name=\"Trigger\">\n"
                               "    <Description>External trigger</Description>\n"
                               "    <Value>1</Value>\n"
                               "    <OnValue>1</OnValue>\n"
                               "    <OffValue>0</OffValue>\n"
                               "  </Boolean>\n"
                               "</RegisterDescription>\n";
  EXPECT_EQ(XmlParser::serialize(nodes), expected);
}

// The Name attribute comes from the map key, not from node.name, so "Other" is absent and the node
// reads back named Key.
TEST(XmlWriter, MapKeyNamesTheElement) {
  NodeMap nodes;
  nodes["Key"] = named<CommandNode>("Other");
  const std::string text = XmlParser::serialize(nodes);
  EXPECT_NE(text.find("<Command Name=\"Key\" />"), std::string::npos) << text;
  EXPECT_EQ(text.find("Other"), std::string::npos) << text;
  EXPECT_EQ(getNodeName(XmlParser::parse(text).at("Key")), "Key");
}

// Doubles are written with up to 17 significant digits: 0.1 becomes 0.10000000000000001 and -1/3
// becomes -0.33333333333333331. The default 1e12 fits in 13 digits and is written out as
// 1000000000000.
TEST(XmlWriter, DoublesHaveSeventeenSignificantDigits) {
  NodeMap nodes;
  auto node = named<FloatNode>("F");
  node.value = 0.1;
  node.min = -1.0 / 3.0;
  nodes["F"] = node;
  const std::string text = XmlParser::serialize(nodes);
  EXPECT_NE(text.find("<Value>0.10000000000000001</Value>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Min>-0.33333333333333331</Min>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Max>1000000000000</Max>"), std::string::npos) << text;
}

// An entry missing from entryValues is still written, here with 0, which Known (16) does not use.
// The current Value is that entry's written number.
TEST(XmlWriter, EveryEnumerationEntryIsWrittenWithADistinctNumber) {
  NodeMap nodes;
  auto node = named<EnumerationNode>("E");
  node.entries = {"Known", "Unnumbered"};
  node.entryValues = {{"Known", 0x10}};
  node.value = "Unnumbered";
  nodes["E"] = node;
  const std::string text = XmlParser::serialize(nodes);
  EXPECT_NE(text.find("<EnumEntry Name=\"Known\">\n      <Value>16</Value>\n    </EnumEntry>\n"
                      "    <EnumEntry Name=\"Unnumbered\">\n      <Value>0</Value>\n    </EnumEntry>\n"
                      "    <Value>0</Value>\n  </Enumeration>"),
            std::string::npos)
      << text;
}

// One round-trip case: a label, the entry list in order, the entry numbers by name, and the
// current entry name.
struct EnumRoundTripCase {
  const char* what;
  std::vector<std::string> entries;
  std::map<std::string, std::int64_t> numbers;
  std::string current;
};

// Whatever the numbers, the current name and the entry order must survive writing and reading.
// Ghost 0 with an unnumbered current Off, or B and A both numbered 2, would otherwise let the
// reader pick the wrong entry.
TEST(XmlWriter, TheCurrentEnumerationEntrySurvivesARoundTripByName) {
  const EnumRoundTripCase cases[] = {
      {"an entry without a number next to one numbered 0", {"Ghost", "Off"}, {{"Ghost", 0}}, "Off"},
      {"the numbered entry stays current", {"Ghost", "Off"}, {{"Ghost", 0}}, "Ghost"},
      {"two entries with the same number, the later current", {"B", "A"}, {{"B", 2}, {"A", 2}}, "A"},
      {"two entries with the same number, the earlier current", {"B", "A"}, {{"B", 2}, {"A", 2}}, "B"},
      {"no numbers at all", {"X", "Y", "Z"}, {}, "Z"},
  };
  for (const EnumRoundTripCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto node = named<EnumerationNode>("E");
    node.entries = c.entries;
    node.entryValues = c.numbers;
    node.value = c.current;
    const NodeMap read = XmlParser::parse(XmlParser::serialize(NodeMap{{"E", node}}));
    const auto& back = nodeAs<EnumerationNode>(read, "E");
    EXPECT_EQ(back.value, c.current);
    EXPECT_EQ(back.entries, c.entries);
    for (const auto& [entry, number] : c.numbers) {
      // Only the first entry is required to keep its number. Later entries may be renumbered so
      // that the current one can be told apart.
      if (entry == c.entries.front()) {
        EXPECT_EQ(back.entryValues.at(entry), number) << "the first keeps its number";
      }
    }
  }
}

// What a written node reads back as: the unwritten fields take their reading defaults.
struct RoundTrip {
  const char* label;
  Node written;
  Node read;
};

// Each back copy resets what the writer leaves out. DisplayName reads back as the name, visibility
// and toolTip as empty, accessMode as RW, representation as PureNumber, maxLength as 256, done as
// true and a category description as empty.
std::vector<RoundTrip> roundTrips() {
  std::vector<RoundTrip> cases;
  {
    auto node = named<IntegerNode>("N");
    node.displayName = "Shown";
    node.description = "An integer";
    node.visibility = "Expert";
    node.toolTip = "tip";
    node.accessMode = AccessMode::RO;
    // The smallest int64 checks that the most negative value survives writing and reading.
    node.value = std::numeric_limits<std::int64_t>::min();
    node.min = -100;
    node.max = 100;
    node.inc = 4;
    node.unit = "px";
    auto back = node;
    back.displayName = "N";
    back.visibility = "";
    back.toolTip = "";
    back.accessMode = AccessMode::RW;
    cases.push_back({"integer", node, back});
  }
  {
    auto node = named<IntegerNode>("N");
    node.value = 42;  // inc 1 is not written and reads back as 1
    auto back = node;
    back.displayName = "N";
    cases.push_back({"integer with step 1", node, back});
  }
  {
    auto node = named<FloatNode>("N");
    node.value = 0.1;
    node.min = -1e-300;
    node.max = std::numeric_limits<double>::max();
    node.unit = "ms";
    node.representation = "Logarithmic";
    auto back = node;
    back.displayName = "N";
    back.representation = "PureNumber";
    cases.push_back({"float", node, back});
    // The second float case reuses node and back, swapping in NaN, negative infinity and a
    // subnormal (denorm_min × 4097) as special values.
    node.value = std::numeric_limits<double>::quiet_NaN();
    node.min = -std::numeric_limits<double>::infinity();
    node.max = std::numeric_limits<double>::denorm_min() * 4097;
    back.value = node.value;
    back.min = node.min;
    back.max = node.max;
    cases.push_back({"float specials", node, back});
  }
  for (bool value : {true, false}) {
    auto node = named<BooleanNode>("N");
    node.value = value;
    node.description = "flag";
    auto back = node;
    back.displayName = "N";
    cases.push_back({"boolean", node, back});
  }
  {
    auto node = named<StringNode>("N");
    // Markup characters, both quote kinds and non-ASCII bytes must survive escaping on write and
    // unescaping on read.
    node.value = "<a & b> \"quoted\" 'single' \xc3\xa9";
    node.maxLength = 12;
    auto back = node;
    back.displayName = "N";
    back.maxLength = 256;
    cases.push_back({"string", node, back});
  }
  {
    auto node = named<EnumerationNode>("N");
    node.entries = {"Mono8", "Mono16", "Mono32"};
    // A negative entry number (-1) is kept alongside large positive ones.
    node.entryValues = {{"Mono8", 0x01080001}, {"Mono16", 0x01100007}, {"Mono32", -1}};
    node.value = "Mono16";
    auto back = node;
    back.displayName = "N";
    cases.push_back({"enumeration", node, back});
    node.value = "Gone";  // not an entry: no current number is written, the first entry is read
    back.value = "Mono8";
    cases.push_back({"enumeration with unknown value", node, back});
  }
  {
    auto node = named<CommandNode>("N");
    node.done = false;
    node.description = "Start";
    auto back = node;
    back.displayName = "N";
    back.done = true;
    cases.push_back({"command", node, back});
  }
  {
    auto node = named<CategoryNode>("N");
    // Duplicate and empty feature names are kept in order.
    node.features = {"Width", "Height", "Width", ""};
    node.description = "not written";
    auto back = node;
    back.displayName = "N";
    back.description = "";
    cases.push_back({"category", node, back});
  }
  return cases;
}

// Each case is written alone under the key N and must read back as exactly one node equal to its
// expected form.
TEST(XmlWriter, EveryNodeTypeReadsBackAsWritten) {
  for (const RoundTrip& c : roundTrips()) {
    const NodeMap read = XmlParser::parse(XmlParser::serialize(NodeMap{{"N", c.written}}));
    ASSERT_EQ(read.size(), 1u) << c.label;
    EXPECT_EQ(dump(read.at("N")), dump(c.read)) << c.label;
  }
}

// Every read-back form gets its own key, Node0, Node1 and so on. Writing the map, reading it and
// writing again must give identical text, so serialize reproduces its own output.
TEST(XmlWriter, AWholeMapReadsBackAndWritesTheSameText) {
  NodeMap nodes;
  int i = 0;
  for (const RoundTrip& c : roundTrips()) {
    Node node = c.read;
    const std::string name = "Node" + std::to_string(i++);
    // Setting both name and displayName to the key matches what reading gives back, since the
    // display name defaults to the name.
    std::visit([&](NodeBase& base) { base.name = base.displayName = name; }, node);
    nodes[name] = node;
  }
  const std::string text = XmlParser::serialize(nodes);
  const NodeMap read = XmlParser::parse(text);
  ASSERT_EQ(read.size(), nodes.size());
  for (const auto& [name, node] : nodes) EXPECT_EQ(dump(read.at(name)), dump(node)) << name;
  EXPECT_EQ(XmlParser::serialize(read), text);
}

}  // namespace
}  // namespace vistar::genicam
