#include "node_writer.hpp"

#include <string>

namespace vistar::genicam::detail {

namespace {

void addText(pugi::xml_node& element, const char* name, const std::string& text) {
  element.append_child(name).text().set(text.c_str());
}

void addNumber(pugi::xml_node& element, const char* name, std::int64_t value) {
  element.append_child(name).text().set(static_cast<long long>(value));
}

// Doubles keep pugixml's default of 17 significant digits, so they read back exactly.
void addNumber(pugi::xml_node& element, const char* name, double value) {
  element.append_child(name).text().set(value);
}

void addDescription(pugi::xml_node& element, const NodeBase& node) {
  if (!node.description.empty()) addText(element, "Description", node.description);
}

pugi::xml_node startElement(pugi::xml_node& root, const char* kind, const std::string& name) {
  pugi::xml_node element = root.append_child(kind);
  element.append_attribute("Name").set_value(name.c_str());
  return element;
}

struct ElementWriter {
  pugi::xml_node& root;
  const std::string& name;

  void operator()(const IntegerNode& node) const {
    pugi::xml_node element = startElement(root, "Integer", name);
    addDescription(element, node);
    addNumber(element, "Value", node.value);
    addNumber(element, "Min", node.min);
    addNumber(element, "Max", node.max);
    if (node.inc != 1) addNumber(element, "Inc", node.inc);
    if (!node.unit.empty()) addText(element, "Unit", node.unit);
  }

  void operator()(const FloatNode& node) const {
    pugi::xml_node element = startElement(root, "Float", name);
    addDescription(element, node);
    addNumber(element, "Value", node.value);
    addNumber(element, "Min", node.min);
    addNumber(element, "Max", node.max);
    if (!node.unit.empty()) addText(element, "Unit", node.unit);
  }

  void operator()(const BooleanNode& node) const {
    pugi::xml_node element = startElement(root, "Boolean", name);
    addDescription(element, node);
    addText(element, "Value", node.value ? "1" : "0");
    addText(element, "OnValue", "1");
    addText(element, "OffValue", "0");
  }

  void operator()(const StringNode& node) const {
    pugi::xml_node element = startElement(root, "StringReg", name);
    addDescription(element, node);
    addText(element, "Value", node.value);
  }

  void operator()(const EnumerationNode& node) const {
    pugi::xml_node element = startElement(root, "Enumeration", name);
    addDescription(element, node);
    for (const std::string& entryName : node.entries) {
      pugi::xml_node entry = element.append_child("EnumEntry");
      entry.append_attribute("Name").set_value(entryName.c_str());
      const auto number = node.entryValues.find(entryName);
      if (number != node.entryValues.end()) addNumber(entry, "Value", number->second);
    }
    const auto current = node.entryValues.find(node.value);
    if (current != node.entryValues.end()) addNumber(element, "Value", current->second);
  }

  void operator()(const CommandNode& node) const {
    pugi::xml_node element = startElement(root, "Command", name);
    addDescription(element, node);
  }

  void operator()(const CategoryNode& node) const {
    pugi::xml_node element = startElement(root, "Category", name);
    for (const std::string& feature : node.features) addText(element, "pFeature", feature);
  }
};

}  // namespace

void writeNodes(const NodeMap& nodes, pugi::xml_node& root) {
  for (const auto& [name, node] : nodes) std::visit(ElementWriter{root, name}, node);
}

}  // namespace vistar::genicam::detail
