#include "node_reader.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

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
AccessMode readAccessMode(const pugi::xml_node& element) {
  if (auto imposed = accessModeFromText(element.child("ImposedAccessMode").child_value())) return *imposed;
  if (auto declared = accessModeFromText(element.child("AccessMode").child_value())) return *declared;
  return AccessMode::RW;
}

void fillBase(const pugi::xml_node& element, const std::string& name, NodeBase& base) {
  base.name = name;
  base.displayName = childText(element, "DisplayName", name);
  base.description = childText(element, "Description", "");
  base.toolTip = childText(element, "ToolTip", "");
  base.accessMode = readAccessMode(element);
}

IntegerNode readInteger(const pugi::xml_node& element) {
  IntegerNode node;
  node.value = childInt64(element, "Value", 0);
  node.min = childInt64(element, "Min", 0);
  node.max = childInt64(element, "Max", std::numeric_limits<std::int64_t>::max());
  node.inc = childInt64(element, "Inc", 1);
  node.unit = childText(element, "Unit", "");
  return node;
}

FloatNode readFloat(const pugi::xml_node& element) {
  FloatNode node;
  node.value = childDouble(element, "Value", 0.0);
  node.min = childDouble(element, "Min", 0.0);
  node.max = childDouble(element, "Max", 1e12);
  node.unit = childText(element, "Unit", "");
  node.representation = childText(element, "Representation", "PureNumber");
  return node;
}

BooleanNode readBoolean(const pugi::xml_node& element) {
  BooleanNode node;
  node.value = childInt64(element, "Value", 0) != 0;
  return node;
}

StringNode readString(const pugi::xml_node& element) {
  StringNode node;
  node.value = childText(element, "Value", "");
  node.maxLength = childInt64(element, "MaxLength", 256);
  return node;
}

// The current entry is the first one, in name order, whose number equals the
// element's "Value"; without a "Value" or a named match, the first entry in document order.
EnumerationNode readEnumeration(const pugi::xml_node& element) {
  EnumerationNode node;
  for (const pugi::xml_node& entry : element.children("EnumEntry")) {
    std::string name = entry.attribute("Name").value();
    node.entryValues[name] = childInt64(entry, "Value", 0);
    node.entries.push_back(std::move(name));
  }
  if (element.child("Value")) {
    const std::int64_t current = childInt64(element, "Value", 0);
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

// The node an element describes, or nothing for an element of another kind.
std::optional<Node> readNode(const pugi::xml_node& element) {
  const char* kind = element.name();
  if (std::strcmp(kind, "Integer") == 0) return Node(readInteger(element));
  if (std::strcmp(kind, "Float") == 0) return Node(readFloat(element));
  if (std::strcmp(kind, "Boolean") == 0) return Node(readBoolean(element));
  if (std::strcmp(kind, "String") == 0 || std::strcmp(kind, "StringReg") == 0) return Node(readString(element));
  if (std::strcmp(kind, "Enumeration") == 0) return Node(readEnumeration(element));
  if (std::strcmp(kind, "Command") == 0) return Node(CommandNode());
  if (std::strcmp(kind, "Category") == 0) return Node(readCategory(element));
  return std::nullopt;
}

void readElement(const pugi::xml_node& element, NodeMap& nodes) {
  const std::string name = element.attribute("Name").value();
  if (name.empty()) return;
  std::optional<Node> node = readNode(element);
  if (!node) return;
  std::visit([&](NodeBase& base) { fillBase(element, name, base); }, *node);
  nodes.insert_or_assign(name, std::move(*node));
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
