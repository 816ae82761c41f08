#include "node_reader.hpp"

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "child_elements.hpp"
#include "number_reader.hpp"

namespace vistar::genicam::detail {

namespace {

std::optional<AccessMode> accessModeFromText(const char* text) {
  if (text[0] == '\0' || text[1] == '\0' || text[2] != '\0') return std::nullopt;
  if (sameText(text, "RO")) return AccessMode::RO;
  if (sameText(text, "WO")) return AccessMode::WO;
  if (sameText(text, "RW")) return AccessMode::RW;
  if (sameText(text, "NA")) return AccessMode::NA;
  return std::nullopt;
}

// The element's "Name" attribute, or "". One library call finds it (two for its value),
// where stepping through the attributes here costs several calls per attribute.
const char* nameOf(const pugi::xml_node& element) { return element.attribute("Name").value(); }

std::size_t countChildrenNamed(const pugi::xml_node& element, const char* name) {
  std::size_t count = 0;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (sameText(child.name(), name)) ++count;
  }
  return count;
}

// An imposed access mode wins over the declared one; RW when neither is valid.
AccessMode readAccessMode(const ChildElements& fields) {
  if (auto imposed = accessModeFromText(fields[Field::ImposedAccessMode].child_value())) return *imposed;
  if (auto declared = accessModeFromText(fields[Field::AccessMode].child_value())) return *declared;
  return AccessMode::RW;
}

// The child's text into `target` (no temporary string); `fallback` when there is no child.
void assignText(std::string& target, const pugi::xml_node& child, const char* fallback) {
  target.assign(child ? child.child_value() : fallback);
}

void fillBase(const ChildElements& fields, const std::string& name, NodeBase& base) {
  base.name = name;
  if (fields[Field::DisplayName]) {
    base.displayName.assign(fields[Field::DisplayName].child_value());
  } else {
    base.displayName = name;
  }
  assignText(base.description, fields[Field::Description], "");
  assignText(base.toolTip, fields[Field::ToolTip], "");
  base.accessMode = readAccessMode(fields);
}

void readInteger(const ChildElements& fields, IntegerNode& node) {
  node.value = childInt64(fields[Field::Value], 0);
  node.min = childInt64(fields[Field::Min], 0);
  node.max = childInt64(fields[Field::Max], std::numeric_limits<std::int64_t>::max());
  node.inc = childInt64(fields[Field::Inc], 1);
  assignText(node.unit, fields[Field::Unit], "");
}

void readFloat(const ChildElements& fields, FloatNode& node) {
  node.value = childDouble(fields[Field::Value], 0.0);
  node.min = childDouble(fields[Field::Min], 0.0);
  node.max = childDouble(fields[Field::Max], 1e12);
  assignText(node.unit, fields[Field::Unit], "");
  assignText(node.representation, fields[Field::Representation], "PureNumber");
}

void readBoolean(const ChildElements& fields, BooleanNode& node) {
  node.value = childInt64(fields[Field::Value], 0) != 0;
}

void readString(const ChildElements& fields, StringNode& node) {
  assignText(node.value, fields[Field::Value], "");
  node.maxLength = childInt64(fields[Field::MaxLength], 256);
}

// Sets the entry's number, a later duplicate replacing the earlier one. Entries usually
// come in name order: the end hint appends such a name without a search.
void setEntryNumber(std::map<std::string, std::int64_t>& numbers, const char* name, std::int64_t number) {
  numbers.insert_or_assign(numbers.end(), std::string(name), number);
}

// The current entry is the first one, in name order, whose number equals the
// element's "Value"; without a "Value" or a named match, the first entry in document order.
void readEnumeration(const pugi::xml_node& element, const ChildElements& fields, EnumerationNode& node) {
  node.entries.reserve(countChildrenNamed(element, "EnumEntry"));
  for (pugi::xml_node entry = element.first_child(); entry; entry = entry.next_sibling()) {
    if (!sameText(entry.name(), "EnumEntry")) continue;
    const char* name = nameOf(entry);
    setEntryNumber(node.entryValues, name, childInt64(entry.child("Value"), 0));
    node.entries.emplace_back(name);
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
}

void readCategory(const pugi::xml_node& element, CategoryNode& node) {
  node.features.reserve(countChildrenNamed(element, "pFeature"));
  for (pugi::xml_node feature = element.first_child(); feature; feature = feature.next_sibling()) {
    if (sameText(feature.name(), "pFeature")) node.features.emplace_back(feature.child_value());
  }
}

// The node type an element name stands for, or nothing for any other element.
std::optional<NodeType> nodeTypeOfElement(const char* element) {
  static constexpr std::pair<const char*, NodeType> kElements[] = {
      {"Integer", NodeType::Integer},         {"Float", NodeType::Float},     {"Boolean", NodeType::Boolean},
      {"String", NodeType::String},           {"StringReg", NodeType::String}, {"Enumeration", NodeType::Enumeration},
      {"Command", NodeType::Command},         {"Category", NodeType::Category},
  };
  for (const auto& [name, type] : kElements) {
    // The first letter rules out most names without a call.
    if (element[0] == name[0] && sameText(element, name)) return type;
  }
  return std::nullopt;
}

// The node of that name in the map, holding a new T with default fields; a node already
// there (a later element of the same name wins) is replaced. The end hint appends a
// name that follows the last one (a document in name order, as the writer produces,
// never searches the map) and makes an ordinary search otherwise.
template <typename T>
std::pair<const std::string, Node>& freshNode(NodeMap& nodes, const char* name) {
  const std::size_t count = nodes.size();
  std::pair<const std::string, Node>& entry = *nodes.try_emplace(nodes.end(), name, std::in_place_type<T>);
  if (nodes.size() == count) entry.second.emplace<T>();
  return entry;
}

// Builds a node of type T from the element's fields with `read`, then its common fields.
template <typename T, typename Read>
void placeNode(NodeMap& nodes, const char* name, const ChildElements& fields, Read read) {
  std::pair<const std::string, Node>& entry = freshNode<T>(nodes, name);
  T& node = *std::get_if<T>(&entry.second);
  read(node);
  fillBase(fields, entry.first, node);
}

// Reads one element into the map, built in place there.
void readElement(const pugi::xml_node& element, NodeMap& nodes) {
  const char* name = nameOf(element);
  if (name[0] == '\0') return;
  const std::optional<NodeType> type = nodeTypeOfElement(element.name());
  if (!type) return;
  const ChildElements fields(element);
  switch (*type) {
    case NodeType::Integer:
      return placeNode<IntegerNode>(nodes, name, fields, [&](IntegerNode& node) { readInteger(fields, node); });
    case NodeType::Float:
      return placeNode<FloatNode>(nodes, name, fields, [&](FloatNode& node) { readFloat(fields, node); });
    case NodeType::Boolean:
      return placeNode<BooleanNode>(nodes, name, fields, [&](BooleanNode& node) { readBoolean(fields, node); });
    case NodeType::String:
      return placeNode<StringNode>(nodes, name, fields, [&](StringNode& node) { readString(fields, node); });
    case NodeType::Enumeration:
      return placeNode<EnumerationNode>(nodes, name, fields,
                                        [&](EnumerationNode& node) { readEnumeration(element, fields, node); });
    case NodeType::Command:
      return placeNode<CommandNode>(nodes, name, fields, [](CommandNode&) {});
    case NodeType::Category:
      return placeNode<CategoryNode>(nodes, name, fields, [&](CategoryNode& node) { readCategory(element, node); });
  }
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
    const char* element = current.name();  // "" for text, which matches no element below
    if (sameText(element, "Group")) {
      pending.push_back(current.first_child());
    } else {
      readElement(current, nodes);
    }
  }
}

}  // namespace vistar::genicam::detail
