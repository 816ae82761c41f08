#include "node_reader.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "child_elements.hpp"
#include "number_reader.hpp"

namespace vistar::genicam::detail {

namespace {

std::optional<AccessMode> accessModeFromText(const std::string& text) {
  if (text == "RO") return AccessMode::RO;
  if (text == "WO") return AccessMode::WO;
  if (text == "RW") return AccessMode::RW;
  if (text == "NA") return AccessMode::NA;
  return std::nullopt;
}

// An imposed access mode wins over the declared one; RW when neither is valid.
AccessMode readAccessMode(const ChildElements& fields) {
  if (auto imposed = accessModeFromText(fields[Field::ImposedAccessMode].child_value())) return *imposed;
  if (auto declared = accessModeFromText(fields[Field::AccessMode].child_value())) return *declared;
  return AccessMode::RW;
}

void fillBase(const ChildElements& fields, const std::string& name, NodeBase& base) {
  base.name = name;
  base.displayName = childText(fields[Field::DisplayName], name);
  base.description = childText(fields[Field::Description], "");
  base.toolTip = childText(fields[Field::ToolTip], "");
  base.accessMode = readAccessMode(fields);
}

IntegerNode readInteger(const ChildElements& fields) {
  IntegerNode node;
  node.value = childInt64(fields[Field::Value], 0);
  node.min = childInt64(fields[Field::Min], 0);
  node.max = childInt64(fields[Field::Max], std::numeric_limits<std::int64_t>::max());
  node.inc = childInt64(fields[Field::Inc], 1);
  node.unit = childText(fields[Field::Unit], "");
  return node;
}

FloatNode readFloat(const ChildElements& fields) {
  FloatNode node;
  node.value = childDouble(fields[Field::Value], 0.0);
  node.min = childDouble(fields[Field::Min], 0.0);
  node.max = childDouble(fields[Field::Max], 1e12);
  node.unit = childText(fields[Field::Unit], "");
  node.representation = childText(fields[Field::Representation], "PureNumber");
  return node;
}

BooleanNode readBoolean(const ChildElements& fields) {
  BooleanNode node;
  node.value = childInt64(fields[Field::Value], 0) != 0;
  return node;
}

StringNode readString(const ChildElements& fields) {
  StringNode node;
  node.value = childText(fields[Field::Value], "");
  node.maxLength = childInt64(fields[Field::MaxLength], 256);
  return node;
}

// The current entry is the first one, in name order, whose number equals the
// element's "Value"; without a "Value" or a named match, the first entry in document order.
EnumerationNode readEnumeration(const pugi::xml_node& element, const ChildElements& fields) {
  EnumerationNode node;
  for (const pugi::xml_node& entry : element.children("EnumEntry")) {
    std::string name = entry.attribute("Name").value();
    node.entryValues[name] = childInt64(entry.child("Value"), 0);
    node.entries.push_back(std::move(name));
  }
  if (fields[Field::Value]) {
    const std::int64_t current = childInt64(fields[Field::Value], 0);
    for (const auto& [name, number] : node.entryValues) {
      if (number == current) {
        node.value = name;
        break;
      }
    }
  }
  if (node.value.empty() && !node.entries.empty()) node.value = node.entries.front();
  return node;
}

CategoryNode readCategory(const pugi::xml_node& element) {
  CategoryNode node;
  for (const pugi::xml_node& feature : element.children("pFeature")) {
    node.features.emplace_back(feature.child_value());
  }
  return node;
}

// The node type an element name stands for, or nothing for any other element.
std::optional<NodeType> nodeTypeOfElement(const char* element) {
  static constexpr std::pair<const char*, NodeType> kElements[] = {
      {"Integer", NodeType::Integer},         {"Float", NodeType::Float},     {"Boolean", NodeType::Boolean},
      {"String", NodeType::String},           {"StringReg", NodeType::String}, {"Enumeration", NodeType::Enumeration},
      {"Command", NodeType::Command},         {"Category", NodeType::Category},
  };
  for (const auto& [name, type] : kElements) {
    if (std::strcmp(element, name) == 0) return type;
  }
  return std::nullopt;
}

Node readNode(NodeType type, const pugi::xml_node& element, const ChildElements& fields) {
  switch (type) {
    case NodeType::Integer: return readInteger(fields);
    case NodeType::Float: return readFloat(fields);
    case NodeType::Boolean: return readBoolean(fields);
    case NodeType::String: return readString(fields);
    case NodeType::Enumeration: return readEnumeration(element, fields);
    case NodeType::Command: return CommandNode();
    case NodeType::Category: break;
  }
  return readCategory(element);
}

void readElement(const pugi::xml_node& element, NodeMap& nodes) {
  const std::string name = element.attribute("Name").value();
  if (name.empty()) return;
  const std::optional<NodeType> type = nodeTypeOfElement(element.name());
  if (!type) return;
  const ChildElements fields(element);
  Node node = readNode(*type, element, fields);
  std::visit([&](NodeBase& base) { fillBase(fields, name, base); }, node);
  nodes.insert_or_assign(name, std::move(node));
}

}  // namespace

void readNodes(const pugi::xml_node& parent, NodeMap& nodes) {
  // Groups may nest arbitrarily deep, so they are walked with an explicit stack of
  // "next sibling to visit" instead of by recursion.
  std::vector<pugi::xml_node> pending{parent.first_child()};
  while (!pending.empty()) {
    const pugi::xml_node current = pending.back();
    if (!current) {
      pending.pop_back();
      continue;
    }
    pending.back() = current.next_sibling();
    if (current.type() != pugi::node_element) continue;
    if (std::strcmp(current.name(), "Group") == 0) {
      pending.push_back(current.first_child());
    } else {
      readElement(current, nodes);
    }
  }
}

}  // namespace vistar::genicam::detail
