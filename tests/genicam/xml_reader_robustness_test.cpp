// Hostile and oversized documents: the reader must return the logged result and
// neither crash, overflow its stack nor hang.
#include <gtest/gtest.h>

#include <string>

#include "capture_logger.hpp"
#include "genicam_test_util.hpp"
#include "vistar/genicam/xml_parser.hpp"

namespace vistar::genicam {
namespace {

using test::description;
using test::nodeAs;
using vistar::test::captureLog;

// Concatenates count copies of piece, reserving the full size once so large counts do not
// reallocate repeatedly. For example, repeated("<x>", 3) gives "<x><x><x>".
std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// 200000 nested Groups must be entered down to the Integer and then left again. The sibling After
// must still be found once all of them close, and the Groups themselves add no node.
TEST(XmlReaderRobustness, DeeplyNestedGroupsAreWalkedWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  const std::string body = repeated("<Group>", kDepth) + "<Integer Name='Deep'><Value>7</Value></Integer>" +
                           repeated("</Group>", kDepth) + "<Integer Name='After'/>";
  const NodeMap nodes = XmlParser::parse(description(body));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodeAs<IntegerNode>(nodes, "Deep").value, 7);
}

// The 200000 nested x elements inside Top are passed over. The 1000 nested Categories all share
// the name C, so they leave a single key, for two nodes in all.
TEST(XmlReaderRobustness, DeeplyNestedOtherElementsAreSkipped) {
  constexpr std::size_t kDepth = 200000;
  const std::string body = "<Integer Name='Top'>" + repeated("<x>", kDepth) + repeated("</x>", kDepth) +
                           "</Integer>" + repeated("<Category Name='C'>", 1000) + repeated("</Category>", 1000);
  const NodeMap nodes = XmlParser::parse(description(body));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes.count("Top"), 1u);
  EXPECT_EQ(nodes.count("C"), 1u);
}

// The raw text never closes its 100000 Groups or the root, so the result is an empty map and a
// parse-failure message is logged.
TEST(XmlReaderRobustness, UnclosedDeepNestingIsMalformed) {
  auto& log = captureLog();
  EXPECT_TRUE(XmlParser::parse("<RegisterDescription>" + repeated("<Group>", 100000)).empty());
  EXPECT_TRUE(log.contains("Failed to parse GenICam XML: "));
}

// Fifty thousand distinct names must all be kept. The last one is checked for its value.
TEST(XmlReaderRobustness, TensOfThousandsOfNodes) {
  constexpr int kCount = 50000;
  std::string body;
  for (int i = 0; i < kCount; ++i) {
    body += "<Integer Name='Node" + std::to_string(i) + "'><Value>" + std::to_string(i) + "</Value></Integer>";
  }
  const NodeMap nodes = XmlParser::parse(description(body));
  ASSERT_EQ(nodes.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(nodeAs<IntegerNode>(nodes, "Node49999").value, 49999);
}

// Names cycle through E0 to E99 (i % 100), so entries keeps all 20000 while entryValues, keyed by
// name, holds 100. The last entry, i = 19999, is E99 and sets its number to 19999, which the
// current Value then matches.
TEST(XmlReaderRobustness, ManyEntriesAndDuplicatesInOneEnumeration) {
  constexpr int kCount = 20000;
  std::string body = "<Enumeration Name='E'>";
  for (int i = 0; i < kCount; ++i) {
    body += "<EnumEntry Name='E" + std::to_string(i % 100) + "'><Value>" + std::to_string(i) + "</Value></EnumEntry>";
  }
  body += "<Value>19999</Value></Enumeration>";
  const NodeMap nodes = XmlParser::parse(description(body));
  const EnumerationNode& node = nodeAs<EnumerationNode>(nodes, "E");
  EXPECT_EQ(node.entries.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(node.entryValues.size(), 100u);
  EXPECT_EQ(node.value, "E99");
}

// Numbers of 5000 digits overflow both int64 and double, so each field keeps its default: value 0,
// min 0, inc 1 and max 1e12. Entry A's unreadable number also becomes 0, and the current Value,
// also 0, selects A.
TEST(XmlReaderRobustness, AbsurdNumbersFallBackToDefaults) {
  const std::string huge(5000, '9');
  const NodeMap nodes = XmlParser::parse(description(
      "<Integer Name='I'><Value>" + huge + "</Value><Min>-" + huge + "</Min><Inc>0x" + huge + "</Inc></Integer>"
      "<Float Name='F'><Value>" + huge + "e" + huge + "</Value><Min>1e-" + huge + "</Min><Max>0x1p99999</Max></Float>"
      "<Enumeration Name='E'><EnumEntry Name='A'><Value>" + huge + "</Value></EnumEntry><Value>" + huge +
      "</Value></Enumeration>"));
  const IntegerNode& integer = nodeAs<IntegerNode>(nodes, "I");
  EXPECT_EQ(integer.value, 0);
  EXPECT_EQ(integer.min, 0);
  EXPECT_EQ(integer.inc, 1);
  const FloatNode& real = nodeAs<FloatNode>(nodes, "F");
  EXPECT_EQ(real.value, 0.0);
  EXPECT_EQ(real.min, 0.0);
  EXPECT_EQ(real.max, 1e12);
  const EnumerationNode& enumeration = nodeAs<EnumerationNode>(nodes, "E");
  EXPECT_EQ(enumeration.entryValues.at("A"), 0);
  EXPECT_EQ(enumeration.value, "A");
}

TEST(XmlReaderRobustness, BinaryAndControlBytesDoNotCrash) {
  // Logging is switched off because the first parse is expected to fail.
  captureLog(nubra::fnd::kOff);
  std::string text = description("<Integer Name='A'><Value>1</Value></Integer>");
  // The length argument keeps the embedded zero byte, which a plain literal would cut short.
  text.insert(30, std::string("\x01\xff\xfe\x00\x80", 5));
  // The text ends at the zero byte, inside the root element: malformed.
  EXPECT_TRUE(XmlParser::parse(text).empty());
  // Character references and raw high bytes inside the Name attribute still produce exactly one
  // node.
  const NodeMap nodes = XmlParser::parse(description("<Integer Name='&#1;&#x10FFFF;\xc3\xa9\xff'/>"));
  EXPECT_EQ(nodes.size(), 1u);
}

}  // namespace
}  // namespace vistar::genicam
