/*
 * Tests XmlParser::parse and XmlParser::parseFile, which turn a GenICam register description into
 * a NodeMap keyed by node name. The tests cover which elements become nodes, how child elements
 * fill the fields of each node type, how number texts are converted and when they fall back to a
 * field's default, and the precedence of access modes. They also check how an enumeration picks
 * its current entry, and that malformed or unreadable input gives an empty map plus a logged
 * error. Most cases build their input with the description helper and read a node back with nodeAs
 * or parseOne. Tests that check logging call captureLog before parsing and then inspect the
 * captured text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "capture_logger.hpp"
#include "genicam_test_util.hpp"
#include "vistar/genicam/xml_parser.hpp"

namespace vistar::genicam {
namespace {

using test::description;
using test::nodeAs;
using test::parseOne;
using vistar::test::captureLog;

// The largest int64, which is also the default of IntegerNode::max, so any text that falls back to
// the default shows up as this number.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// There are eight feature elements, and StringReg and String both produce NodeType::String. The
// check on node.index() shows that NodeType's numbering matches the order of the alternatives in
// the Node variant.
TEST(XmlReaderElements, EachFeatureElementMakesItsNodeType) {
  const NodeMap nodes = XmlParser::parse(description(
      "<Integer Name='I'/><Float Name='F'/><Boolean Name='B'/><String Name='S'/>"
      "<StringReg Name='SR'/><Enumeration Name='E'/><Command Name='C'/><Category Name='K'/>"));
  const std::pair<const char*, NodeType> expected[] = {
      {"I", NodeType::Integer},     {"F", NodeType::Float},      {"B", NodeType::Boolean},
      {"S", NodeType::String},      {"SR", NodeType::String},    {"E", NodeType::Enumeration},
      {"C", NodeType::Command},     {"K", NodeType::Category},
  };
  // Eight names must give exactly eight nodes, so no element produced an extra node.
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (const auto& [name, type] : expected) {
    ASSERT_EQ(nodes.count(name), 1u) << name;
    const Node& node = nodes.at(name);
    EXPECT_EQ(getNodeType(node), type) << name;
    EXPECT_EQ(static_cast<std::size_t>(type), node.index()) << name;
    EXPECT_EQ(getNodeName(node), name);
  }
}

// Only the exact, case-sensitive supported element names become nodes: IntReg, SwissKnife, Port
// and the lowercase integer are passed over. An Integer with no Name, or with an empty one, is
// dropped, which leaves only Kept.
TEST(XmlReaderElements, OtherElementsAndNamelessOnesAreSkipped) {
  const NodeMap nodes = XmlParser::parse(description(
      "<IntReg Name='Reg'/><integer Name='lower'/><SwissKnife Name='SK'/><Port Name='Device'/>"
      "<Integer/><Integer Name=''/><Float Name='Kept'/>"));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.begin()->first, "Kept");
}

// A Group is entered however deep it sits and whatever its attributes, but Category, Port and
// Integer elements are not. That is why InCategory, InPort and InInteger are absent.
TEST(XmlReaderElements, GroupsAreEnteredAtAnyDepthOtherElementsAreNot) {
  const NodeMap nodes = XmlParser::parse(description(
      "<Group Comment='outer'><Integer Name='G1'/>"
      "  <Group Name='named group'><Group><Float Name='G3'/></Group></Group></Group>"
      "<Category Name='Root'><Integer Name='InCategory'/><pFeature>G1</pFeature></Category>"
      "<Port Name='P'><Integer Name='InPort'/></Port>"
      "<Integer Name='Outer'><Integer Name='InInteger'/></Integer>"));
  std::vector<std::string> names;
  for (const auto& entry : nodes) names.push_back(entry.first);
  // Map iteration is in key order, so the expected list is sorted rather than in document order.
  EXPECT_EQ(names, (std::vector<std::string>{"G1", "G3", "Outer", "Root"}));
}

// A later element with the same Name replaces the earlier node, even when it has another type or
// sits inside a Group. X ends up as a Float holding 2.5, and Y takes the second Boolean's Value of
// 1.
TEST(XmlReaderElements, LaterNodeOfTheSameNameWinsWhateverItsType) {
  const NodeMap nodes = XmlParser::parse(description(
      "<Integer Name='X'><Value>5</Value></Integer><Group><Float Name='X'><Value>2.5</Value></Float></Group>"
      "<Boolean Name='Y'/><Boolean Name='Y'><Value>1</Value></Boolean>"));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodeAs<FloatNode>(nodes, "X").value, 2.5);
  EXPECT_TRUE(nodeAs<BooleanNode>(nodes, "Y").value);
}

// Keys compare byte by byte. 'B' (0x42) < '_' (0x5F) < 'a' (0x61) < 'b' (0x62), which gives the
// order B, _, a, b.
TEST(XmlReaderElements, MapKeyEqualsNodeNameAndOrderIsByteWise) {
  const NodeMap nodes =
      XmlParser::parse(description("<Integer Name='b'/><Integer Name='_'/><Integer Name='B'/><Integer Name='a'/>"));
  std::vector<std::string> names;
  for (const auto& [key, node] : nodes) {
    EXPECT_EQ(key, getNodeName(node));
    names.push_back(key);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b"}));
}

// A node with no children keeps its per-type defaults. Integer has value 0, min 0, max the largest
// int64, inc 1 and an empty unit. Float has max 1e12 and representation PureNumber. String has
// maxLength 256, Command has done set to true, and the lists stay empty.
TEST(XmlReaderFields, DefaultsWhenChildrenAreAbsent) {
  const NodeMap nodes = XmlParser::parse(description(
      "<Integer Name='I'/><Float Name='F'/><Boolean Name='B'/><StringReg Name='S'/><Command Name='C'/>"
      "<Enumeration Name='E'/><Category Name='K'/>"));
  const IntegerNode& integer = nodeAs<IntegerNode>(nodes, "I");
  EXPECT_EQ(integer.value, 0);
  EXPECT_EQ(integer.min, 0);
  EXPECT_EQ(integer.max, kInt64Max);
  EXPECT_EQ(integer.inc, 1);
  EXPECT_EQ(integer.unit, "");
  const FloatNode& real = nodeAs<FloatNode>(nodes, "F");
  EXPECT_EQ(real.value, 0.0);
  EXPECT_EQ(real.min, 0.0);
  EXPECT_EQ(real.max, 1e12);
  EXPECT_EQ(real.representation, "PureNumber");
  EXPECT_FALSE(nodeAs<BooleanNode>(nodes, "B").value);
  EXPECT_EQ(nodeAs<StringNode>(nodes, "S").value, "");
  EXPECT_EQ(nodeAs<StringNode>(nodes, "S").maxLength, 256);
  EXPECT_TRUE(nodeAs<CommandNode>(nodes, "C").done);
  EXPECT_TRUE(nodeAs<EnumerationNode>(nodes, "E").entries.empty());
  EXPECT_EQ(nodeAs<EnumerationNode>(nodes, "E").value, "");
  EXPECT_TRUE(nodeAs<CategoryNode>(nodes, "K").features.empty());
  // The display name defaults to the node's own name. Visiting with a const NodeBase& compiles
  // only because every alternative of Node converts to NodeBase, which lets the shared fields be
  // checked for each type.
  for (const auto& [name, node] : nodes) {
    EXPECT_EQ(getDisplayName(node), name);
    EXPECT_EQ(getDescription(node), "");
    EXPECT_EQ(getAccessMode(node), AccessMode::RW);
    std::visit([](const NodeBase& base) { EXPECT_EQ(base.toolTip, ""); }, node);
  }
}

// An empty pFeature adds an empty name to the feature list. A pFeature inside a Group within the
// Category is not read, so Hidden is missing. Visibility is never given here and stays empty.
TEST(XmlReaderFields, ChildrenAreReadIntoTheirFields) {
  const NodeMap nodes = XmlParser::parse(description(
      "<Integer Name='Width'><DisplayName>Image width</DisplayName><Description>Width of the ROI</Description>"
      "<ToolTip>Pixels</ToolTip><Value>640</Value><Min>16</Min><Max>2048</Max><Inc>16</Inc><Unit>px</Unit></Integer>"
      "<Float Name='Gain'><Value>1.5</Value><Min>-3</Min><Max>24</Max><Unit>dB</Unit>"
      "<Representation>Logarithmic</Representation></Float>"
      "<String Name='Model'><Value> Vistar 1 </Value><MaxLength>64</MaxLength></String>"
      "<Category Name='Root'><pFeature>Width</pFeature><pFeature>Gain</pFeature><pFeature/>"
      "<Group><pFeature>Hidden</pFeature></Group></Category>"));
  const IntegerNode& width = nodeAs<IntegerNode>(nodes, "Width");
  EXPECT_EQ(width.displayName, "Image width");
  EXPECT_EQ(width.description, "Width of the ROI");
  EXPECT_EQ(width.toolTip, "Pixels");
  EXPECT_EQ(width.value, 640);
  EXPECT_EQ(width.min, 16);
  EXPECT_EQ(width.max, 2048);
  EXPECT_EQ(width.inc, 16);
  EXPECT_EQ(width.unit, "px");
  EXPECT_EQ(width.visibility, "");
  const FloatNode& gain = nodeAs<FloatNode>(nodes, "Gain");
  EXPECT_EQ(gain.value, 1.5);
  EXPECT_EQ(gain.min, -3.0);
  EXPECT_EQ(gain.max, 24.0);
  EXPECT_EQ(gain.unit, "dB");
  EXPECT_EQ(gain.representation, "Logarithmic");
  const StringNode& model = nodeAs<StringNode>(nodes, "Model");
  EXPECT_EQ(model.value, " Vistar 1 ");  // texts are not trimmed
  EXPECT_EQ(model.maxLength, 64);
  EXPECT_EQ(nodeAs<CategoryNode>(nodes, "Root").features, (std::vector<std::string>{"Width", "Gain", ""}));
}

// A field element that is present but empty gives an empty string, even where the default is not
// empty: Representation becomes "" rather than PureNumber. A present but empty Value still reads
// as the number 0.
TEST(XmlReaderFields, PresentButEmptyTextsStayEmpty) {
  const IntegerNode node = parseOne<IntegerNode>(
      "<Integer Name='N'><DisplayName/><Description></Description><Unit/><Value/></Integer>");
  EXPECT_EQ(node.displayName, "");
  EXPECT_EQ(node.description, "");
  EXPECT_EQ(node.unit, "");
  EXPECT_EQ(node.value, 0);
  EXPECT_EQ(parseOne<FloatNode>("<Float Name='N'><Representation/></Float>").representation, "");
}

// Only the first of two Value elements counts (1, not 2). CDATA text is taken without unescaping,
// so "<us>" stays literal, while the entity &amp; decodes to "&".
TEST(XmlReaderFields, FirstOfRepeatedChildrenAndCdataTextAreRead) {
  const IntegerNode node = parseOne<IntegerNode>(
      "<Integer Name='N'><Value>1</Value><Value>2</Value><Unit><![CDATA[<us>]]></Unit>"
      "<Description>a &amp; b</Description></Integer>");
  EXPECT_EQ(node.value, 1);
  EXPECT_EQ(node.unit, "<us>");
  EXPECT_EQ(node.description, "a & b");
  // Fields are direct children of the node element only.
  EXPECT_EQ(parseOne<IntegerNode>("<Integer Name='N'><Group><Value>5</Value></Group><!-- <Value>6</Value> -->"
                                  "</Integer>").value,
            0);
}

// Loose text between or around elements is ignored at the top level, inside Groups and inside node
// elements. In the unit table the first text or CDATA child counts: "u" comes before the CDATA,
// and " after" comes after a nested element whose own text is skipped.
TEST(XmlReaderFields, TextBesideElementsIsIgnoredAndAFieldReadsItsFirstText) {
  const NodeMap nodes = XmlParser::parse(description(
      "lead<Integer Name='A'>before<Value>1</Value>after</Integer>between"
      "<Group>inside<Float Name='B'><![CDATA[x]]><Value>2.5</Value></Float>tail</Group>end"));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodeAs<IntegerNode>(nodes, "A").value, 1);
  EXPECT_EQ(nodeAs<FloatNode>(nodes, "B").value, 2.5);
  // A field's text is its first text or CDATA, wherever it stands among other children.
  const std::pair<const char*, const char*> units[] = {
      {"<Unit>u<![CDATA[v]]></Unit>", "u"},
      {"<Unit><![CDATA[v]]>u</Unit>", "v"},
      {"<Unit><b>bold</b> after</Unit>", " after"},
      {"<Unit>a<b/>c</Unit>", "a"},
      {"<Unit><b/></Unit>", ""},
  };
  for (const auto& [unit, expected] : units) {
    EXPECT_EQ(parseOne<IntegerNode>(std::string("<Integer Name='N'>") + unit + "</Integer>").unit, expected) << unit;
  }
  // Text inside and around EnumEntry elements does not disturb reading. Entry A gets the number 3,
  // and the current Value 3 matches it.
  const EnumerationNode enumeration = parseOne<EnumerationNode>(
      "<Enumeration Name='N'>t<EnumEntry Name='A'>x<Description/>y<Value>3</Value></EnumEntry>u<Value>3</Value>"
      "</Enumeration>");
  EXPECT_EQ(enumeration.entryValues, (std::map<std::string, std::int64_t>{{"A", 3}}));
  EXPECT_EQ(enumeration.value, "A");
  // Only pFeature children are collected. The stray text and the Description between them are
  // ignored.
  EXPECT_EQ(parseOne<CategoryNode>("<Category Name='N'>t<pFeature>W</pFeature>u<Description/><pFeature>G</pFeature>"
                                   "</Category>")
                .features,
            (std::vector<std::string>{"W", "G"}));
}

// Texts starting with 0x or 0X are read as hexadecimal over at most 64 bits, with the bits taken
// as two's complement, so 0xFFFFFFFFFFFFFFFF gives -1. All other texts are read as decimal after
// optional white space and a sign, and stop at the first non-digit. Decimal out of range, or no
// digits at all, falls back to the default.
TEST(XmlReaderNumbers, IntegerTexts) {
  // Read into "Max", whose default (the largest value) differs from every result.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0x1F", 31},
      {"0X1f", 31},
      {"0x7fffffffffffffff", kInt64Max},
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"0x8000000000000000", std::numeric_limits<std::int64_t>::min()},
      {"0x10 trailing", 16},
      {"0x10000000000000000", kInt64Max},  // beyond 64 bits: default
      {"0xZZ", kInt64Max},                 // no digit after the prefix
      {"0x-1", kInt64Max},
      {"0x", 0},                           // too short for hexadecimal: the decimal 0
      {"12abc", 12},
      {"  -42", -42},
      {"+7", 7},
      {"\n 9", 9},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", kInt64Max},
      {"9223372036854775808", kInt64Max},   // out of range: default
      {"-9223372036854775809", kInt64Max},
      {"99999999999999999999999999999", kInt64Max},
      {"abc", kInt64Max},
      {"-", kInt64Max},
      {" ", kInt64Max},
      {"1.9", 1},
      {"1e3", 1},
      {" 0x10", 0},  // white space before the prefix: read as decimal
      {"-0x10", 0},  // a sign before the prefix too
      {"-17", -17},
      {"007", 7},
  };
  // Each case is written into Max, and the failure message quotes the input text.
  for (const auto& [text, expected] : cases) {
    const IntegerNode node = parseOne<IntegerNode>(std::string("<Integer Name='N'><Max>") + text + "</Max></Integer>");
    EXPECT_EQ(node.max, expected) << '"' << text << '"';
  }
  // Absent and empty give the default of each field.
  const IntegerNode empty = parseOne<IntegerNode>("<Integer Name='N'><Value/><Min></Min><Max/><Inc/></Integer>");
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(empty.max, kInt64Max);
  EXPECT_EQ(empty.inc, 1);
  // An unreadable Value falls back to 0, Value accepts hexadecimal like Max does, and an
  // unreadable MaxLength keeps 256.
  EXPECT_EQ(parseOne<IntegerNode>("<Integer Name='N'><Value>abc</Value></Integer>").value, 0);
  EXPECT_EQ(parseOne<IntegerNode>("<Integer Name='N'><Value>0x1F</Value></Integer>").value, 31);
  EXPECT_EQ(parseOne<StringNode>("<String Name='N'><MaxLength>x</MaxLength></String>").maxLength, 256);
}

// Accepted forms include leading white space, a sign, a bare fraction, hexadecimal floats and inf
// or Infinity. Reading stops at the first unusable character, so "1,5" gives 1. Overflow, and
// underflow to zero, give the default, while subnormal values are kept. "0.10000000000000001"
// rounds to the same double as 0.1.
TEST(XmlReaderNumbers, FloatingPointTexts) {
  // Read into "Max", whose default is 1e12.
  const std::pair<const char*, double> cases[] = {
      {"2.5", 2.5},
      {"  -1e3", -1000.0},
      {"+.5", 0.5},
      {"-2.5", -2.5},
      {"1.e2", 100.0},
      {"0x1p4", 16.0},
      {"-0x1p4", -16.0},
      {"1.5kHz", 1.5},
      {"0.10000000000000001", 0.1},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"inf", std::numeric_limits<double>::infinity()},
      {"-Infinity", -std::numeric_limits<double>::infinity()},
      {"1e999", 1e12},
      {"-1e999", 1e12},
      {"1e-400", 1e12},  // underflow to zero is out of range too
      {"-1e-400", 1e12},
      {"1e-310", 1e-310},  // subnormal values are in range
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"abc", 1e12},
      {".", 1e12},
      {"", 1e12},
      {"1,5", 1.0},
  };
  for (const auto& [text, expected] : cases) {
    const FloatNode node = parseOne<FloatNode>(std::string("<Float Name='N'><Max>") + text + "</Max></Float>");
    EXPECT_EQ(node.max, expected) << '"' << text << '"';
  }
  // NaN text is accepted. isnan is used because NaN never compares equal to itself.
  EXPECT_TRUE(std::isnan(parseOne<FloatNode>("<Float Name='N'><Value>nan</Value></Float>").value));
  // An unreadable Min falls back to 0.0 on its own, independent of the unreadable Value next to
  // it.
  EXPECT_EQ(parseOne<FloatNode>("<Float Name='N'><Value>x</Value><Min>y</Min></Float>").min, 0.0);
}

// Value is read with the integer rules, and any nonzero number is true. "true" has no digits and
// reads as 0, "0x10" reads as 16, and "7 apples" stops after the 7.
TEST(XmlReaderNumbers, BooleanValueIsAnIntegerThatIsNotZero) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"-2", true}, {"0x10", true}, {"7 apples", true},
      {"0", false}, {"true", false}, {"", false}, {"0x0", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseOne<BooleanNode>(std::string("<Boolean Name='N'><Value>") + text + "</Value></Boolean>").value,
              expected)
        << '"' << text << '"';
  }
}

// A recognised ImposedAccessMode wins, then a recognised AccessMode, and otherwise the mode is RW.
// Matching is exact and case-sensitive with no trimming, so "ro", "RO " and " RO" are ignored just
// like "bogus" or an empty text.
TEST(XmlReaderFields, ImposedAccessModeWinsThenAccessModeThenReadWrite) {
  struct Case {
    const char* imposed;   // nullptr: element absent
    const char* declared;  // nullptr: element absent
    AccessMode expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, AccessMode::RW}, {nullptr, "RO", AccessMode::RO}, {nullptr, "WO", AccessMode::WO},
      {nullptr, "NA", AccessMode::NA},    {"WO", "RO", AccessMode::WO},    {"NA", nullptr, AccessMode::NA},
      {"RO", "RW", AccessMode::RO},       {"bogus", "NA", AccessMode::NA}, {"", "RO", AccessMode::RO},
      {"ro", "RO", AccessMode::RO},       {"RO ", nullptr, AccessMode::RW}, {nullptr, " RO", AccessMode::RW},
      {"bogus", "bogus", AccessMode::RW}, {nullptr, "", AccessMode::RW},
  };
  for (const Case& c : cases) {
    std::string body = "<Integer Name='N'>";
    if (c.imposed) body += std::string("<ImposedAccessMode>") + c.imposed + "</ImposedAccessMode>";
    if (c.declared) body += std::string("<AccessMode>") + c.declared + "</AccessMode>";
    body += "</Integer>";
    EXPECT_EQ(parseOne<IntegerNode>(body).accessMode, c.expected) << body;
  }
  // The same rule holds for Command nodes, not just Integer.
  EXPECT_EQ(parseOne<CommandNode>("<Command Name='N'><AccessMode>WO</AccessMode></Command>").accessMode,
            AccessMode::WO);
}

// entries keeps every name in document order, including duplicates and the empty name of an
// EnumEntry without Name. entryValues is keyed by name, so the later Off (5) replaces 0. 0x10
// gives 16, and an entry without Value gets 0.
TEST(XmlReaderEnumeration, EntriesKeepDocumentOrderAndDuplicates) {
  const EnumerationNode node = parseOne<EnumerationNode>(
      "<Enumeration Name='N'><EnumEntry Name='Off'><Value>0</Value></EnumEntry>"
      "<EnumEntry Name='On'><Value>0x10</Value></EnumEntry><EnumEntry Name='Off'><Value>5</Value></EnumEntry>"
      "<EnumEntry Name='NoNumber'/><EnumEntry><Value>9</Value></EnumEntry></Enumeration>");
  EXPECT_EQ(node.entries, (std::vector<std::string>{"Off", "On", "Off", "NoNumber", ""}));
  const std::map<std::string, std::int64_t> numbers{{"Off", 5}, {"On", 16}, {"NoNumber", 0}, {"", 9}};
  EXPECT_EQ(node.entryValues, numbers);
}

// The current Value is read as an integer, with empty or unreadable text giving 0. The first name
// in key order whose number equals it is chosen. If none matches, or the match has an empty name,
// the first entry in document order is used. For example, 0x01100007 = 16777216 + 1048576 + 7 =
// 17825799, which selects Mono16.
TEST(XmlReaderEnumeration, CurrentValueSelection) {
  const std::pair<const char*, const char*> cases[] = {
      // equal numbers: the first in name order wins, not the first in the document
      {"<EnumEntry Name='B'><Value>2</Value></EnumEntry><EnumEntry Name='A'><Value>2</Value></EnumEntry>"
       "<Value>2</Value>",
       "A"},
      // no Value child: the first entry in document order
      {"<EnumEntry Name='Z'><Value>1</Value></EnumEntry><EnumEntry Name='A'><Value>0</Value></EnumEntry>", "Z"},
      // no entry with that number
      {"<EnumEntry Name='Z'><Value>1</Value></EnumEntry><EnumEntry Name='A'/><Value>7</Value>", "Z"},
      // an empty or unreadable Value is the number 0
      {"<EnumEntry Name='Z'><Value>1</Value></EnumEntry><EnumEntry Name='A'/><Value/>", "A"},
      {"<EnumEntry Name='Z'><Value>1</Value></EnumEntry><EnumEntry Name='A'/><Value>x</Value>", "A"},
      // the matching entry has no name: the first entry in document order
      {"<EnumEntry Name='X'><Value>1</Value></EnumEntry><EnumEntry><Value>3</Value></EnumEntry><Value>3</Value>",
       "X"},
      // a later duplicate's number counts
      {"<EnumEntry Name='C'><Value>5</Value></EnumEntry><EnumEntry Name='A'><Value>1</Value></EnumEntry>"
       "<EnumEntry Name='A'><Value>3</Value></EnumEntry><Value>3</Value>",
       "A"},
      {"<EnumEntry Name='C'><Value>5</Value></EnumEntry><EnumEntry Name='A'><Value>1</Value></EnumEntry>"
       "<EnumEntry Name='A'><Value>3</Value></EnumEntry><Value>1</Value>",
       "C"},  // 1 no longer matches: the first entry
      {"<EnumEntry Name='Mono8'><Value>0x01080001</Value></EnumEntry>"
       "<EnumEntry Name='Mono16'><Value>0x01100007</Value></EnumEntry><Value>17825799</Value>",
       "Mono16"},
      // no entries at all
      {"<Value>1</Value>", ""},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(parseOne<EnumerationNode>(std::string("<Enumeration Name='N'>") + body + "</Enumeration>").value,
              expected)
        << body;
  }
}

// Each malformed text gives an empty map and exactly one ERROR line. That line is the fixed prefix
// followed by the reason text the XML reader reports.
TEST(XmlReaderFailures, MalformedTextGivesEmptyMapAndError) {
  const std::pair<const char*, const char*> cases[] = {
      {"<RegisterDescription><Integer Name='x'></RegisterDescription>", "Start-end tags mismatch"},
      {"", "No document element found"},
      {"just text", "No document element found"},
      {"<RegisterDescription", "Error parsing start element tag"},
      {"<RegisterDescription><Integer Name=x/></RegisterDescription>", "Error parsing element attribute"},
      {"<RegisterDescription><![CDATA[x</RegisterDescription>", "Error parsing CDATA section"},
  };
  for (const auto& [text, reason] : cases) {
    // captureLog is fetched anew for each case, and each case expects a count of exactly one.
    auto& log = captureLog();
    EXPECT_TRUE(XmlParser::parse(text).empty()) << text;
    EXPECT_EQ(log.count("Failed to parse GenICam XML: "), 1u) << text;
    EXPECT_TRUE(log.contains(std::string("ERROR")));
    EXPECT_TRUE(log.contains(std::string("Failed to parse GenICam XML: ") + reason)) << text;
  }
}

// The document element itself must be named exactly RegisterDescription. A root nested under
// another element, or one spelled in lowercase, gives the no-root error once.
TEST(XmlReaderFailures, MissingRootGivesEmptyMapAndError) {
  const char* cases[] = {
      "<Foo><Integer Name='x'/></Foo>",
      "<Foo><RegisterDescription><Integer Name='x'/></RegisterDescription></Foo>",
      "<registerdescription><Integer Name='x'/></registerdescription>",
  };
  for (const char* text : cases) {
    auto& log = captureLog();
    EXPECT_TRUE(XmlParser::parse(text).empty()) << text;
    EXPECT_TRUE(log.contains("ERROR")) << text;
    EXPECT_EQ(log.count("GenICam XML has no <RegisterDescription> root element"), 1u) << text;
  }
}

// Debug level is captured so that the count message can be seen. The comment and the Other element
// before the first RegisterDescription are passed over, and the second RegisterDescription is not
// read, so C is absent.
TEST(XmlReader, FirstTopLevelRegisterDescriptionIsRead) {
  auto& log = captureLog(nubra::fnd::kDebug);
  const NodeMap nodes = XmlParser::parse(
      "<!-- camera --><Other/><RegisterDescription><Integer Name='A'/><Integer Name='B'/></RegisterDescription>"
      "<RegisterDescription><Integer Name='C'/></RegisterDescription>");
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes.count("C"), 0u);
  EXPECT_TRUE(log.contains("Parsed 2 GenICam nodes from XML"));
}

// Each test gets its own temporary directory, which TearDown removes with all its contents.
class XmlReaderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name combines the test run's random seed with the fixture object's address.
    dir_ = std::filesystem::temp_directory_path() /
           ("genicam_reader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(XmlReaderFile, ReadsTheFileLikeItsText) {
  const std::string text = description("<Integer Name='Width'><Value>64</Value></Integer><Command Name='Go'/>");
  const std::string path = (dir_ / "camera.xml").string();
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before parseFile opens it.
  std::ofstream(path) << text;
  const NodeMap nodes = XmlParser::parseFile(path);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodeAs<IntegerNode>(nodes, "Width").value, 64);
}

// A missing path and a directory both fail to open. The error line quotes the path, and each case
// expects it exactly once.
TEST_F(XmlReaderFile, UnreadableFilesGiveEmptyMapAndError) {
  const std::string missing = (dir_ / "missing.xml").string();
  const std::string directory = dir_.string();
  for (const std::string& path : {missing, directory}) {
    auto& log = captureLog();
    EXPECT_TRUE(XmlParser::parseFile(path).empty()) << path;
    EXPECT_TRUE(log.contains("ERROR")) << path;
    EXPECT_EQ(log.count("Failed to open GenICam XML file: " + path), 1u) << path;
  }
}

TEST_F(XmlReaderFile, EmptyFileIsMalformed) {
  const std::string path = (dir_ / "empty.xml").string();
  // This creates or truncates a zero-byte file, which is reported with the same parse error as an
  // empty string.
  std::ofstream{path};
  auto& log = captureLog();
  EXPECT_TRUE(XmlParser::parseFile(path).empty());
  EXPECT_TRUE(log.contains("Failed to parse GenICam XML: No document element found"));
}

}  // namespace
}  // namespace vistar::genicam
