/*
 * Checks the node model: the text of NodeType and AccessMode values, the defaults of each node
 * type, and the getters that read NodeBase fields through the Node variant.
 */
#include <gtest/gtest.h>

#include <limits>

#include "genicam_test_util.hpp"
#include "vistar/genicam/node.hpp"

namespace vistar::genicam {
namespace {

TEST(NodeType, TextOfEveryValueAndUnknownBeyond) {
  const std::pair<int, const char*> cases[] = {
      {0, "Integer"}, {1, "Float"},   {2, "Boolean"}, {3, "String"}, {4, "Enumeration"},
      {5, "Command"}, {6, "Category"}, {7, "Unknown"}, {-1, "Unknown"},
  };
  for (const auto& [number, text] : cases) {
    // Values outside the enumeration, negative ones too, give "Unknown".
    EXPECT_EQ(nodeTypeToString(static_cast<NodeType>(number)), text) << number;
  }
}

TEST(AccessMode, TextOfEveryValueAndUnknownBeyond) {
  const std::pair<int, const char*> cases[] = {
      {0, "RO"}, {1, "WO"}, {2, "RW"}, {3, "NA"}, {4, "Unknown"}, {-3, "Unknown"},
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(accessModeToString(static_cast<AccessMode>(number)), text) << number;
  }
}

TEST(Node, EachTypeKnowsItsKindAndPositionInTheVariant) {
  const Node nodes[] = {IntegerNode(), FloatNode(), BooleanNode(), StringNode(),
                        EnumerationNode(), CommandNode(), CategoryNode()};
  for (const Node& node : nodes) {
    // The order of the variant alternatives matches the NodeType numbering, and every node type
    // starts as RW.
    EXPECT_EQ(static_cast<std::size_t>(getNodeType(node)), node.index());
    EXPECT_EQ(getAccessMode(node), AccessMode::RW);
  }
}

TEST(Node, DefaultsOfTheNodeTypes) {
  const IntegerNode integer;
  EXPECT_EQ(integer.value, 0);
  EXPECT_EQ(integer.min, 0);
  // An integer node defaults to the full non-negative int64 range with step 1.
  EXPECT_EQ(integer.max, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(integer.inc, 1);
  const FloatNode real;
  // A float node's default maximum is 1e12 and its representation is empty.
  EXPECT_EQ(real.max, 1e12);
  EXPECT_EQ(real.representation, "");
  EXPECT_EQ(StringNode().maxLength, 256);
  // A command starts as done; executing it sets done to false.
  EXPECT_TRUE(CommandNode().done);
  EXPECT_FALSE(BooleanNode().value);
}

TEST(Node, GettersReadTheFieldsOfTheHeldNode) {
  EnumerationNode enumeration;
  enumeration.name = "PixelFormat";
  enumeration.displayName = "Pixel Format";
  enumeration.description = "Format of the pixels";
  enumeration.accessMode = AccessMode::RO;
  const Node node = enumeration;
  EXPECT_EQ(getNodeType(node), NodeType::Enumeration);
  EXPECT_EQ(getAccessMode(node), AccessMode::RO);
  EXPECT_EQ(getNodeName(node), "PixelFormat");
  EXPECT_EQ(getDisplayName(node), "Pixel Format");
  EXPECT_EQ(getDescription(node), "Format of the pixels");
}

TEST(Node, GettersReadTheTypeFieldNotTheVariantPosition) {
  IntegerNode odd;
  odd.type = NodeType::Category;  // an adapter may break the invariant
  // getNodeType returns the stored type field, so a mismatch with the held alternative is passed
  // through unchanged.
  EXPECT_EQ(getNodeType(Node(odd)), NodeType::Category);
}

TEST(Node, ValuelessNodeMakesEveryGetterThrow) {
  // The getters dispatch through std::visit, so a valueless variant makes each throw
  // std::bad_variant_access; the message checked is the standard library's own text.
  const Node node = test::valuelessNode();
  ASSERT_TRUE(node.valueless_by_exception());
  try {
    getNodeName(node);
    FAIL() << "no exception";
  } catch (const std::bad_variant_access& e) {
    EXPECT_STREQ(e.what(), "std::visit: variant is valueless");
  }
  EXPECT_THROW(getNodeType(node), std::bad_variant_access);
  EXPECT_THROW(getAccessMode(node), std::bad_variant_access);
  EXPECT_THROW(getDisplayName(node), std::bad_variant_access);
  EXPECT_THROW(getDescription(node), std::bad_variant_access);
}

}  // namespace
}  // namespace vistar::genicam
