#include "node_writer.hpp"

#include <string>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "nubra/fnd/log.hpp"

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

// The number written for each entry. The current entry is read back by its number, so
// every entry gets one and no two share one: an entry keeps its own number when it has
// one that no earlier entry (in document order) took; the others get the smallest
// numbers from 0 up that nobody uses, with a warning for a number given up.
std::map<std::string, std::int64_t> distinctEntryNumbers(const EnumerationNode& node) {
  std::map<std::string, std::int64_t> numbers;
  std::set<std::int64_t> used;
  std::vector<std::string> unnumbered;
  for (const std::string& entry : node.entries) {
    if (numbers.count(entry) != 0) continue;  // a duplicate name is written with the same number
    const auto own = node.entryValues.find(entry);
    if (own != node.entryValues.end() && used.insert(own->second).second) {
      numbers[entry] = own->second;
    } else {
      if (own != node.entryValues.end()) {
        LOG_WARNING("Enumeration '{}': entry '{}' shares the number {} with an earlier entry; written with another",
                    node.name, entry, own->second);
      }
      unnumbered.push_back(entry);
      numbers[entry] = 0;  // placeholder, set below
    }
  }
  std::int64_t next = 0;
  for (const std::string& entry : unnumbered) {
    while (used.count(next) != 0) ++next;
    numbers[entry] = next;
    used.insert(next);
  }
  return numbers;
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
    const std::map<std::string, std::int64_t> numbers = distinctEntryNumbers(node);
    for (const std::string& entryName : node.entries) {
      pugi::xml_node entry = element.append_child("EnumEntry");
      entry.append_attribute("Name").set_value(entryName.c_str());
      addNumber(entry, "Value", numbers.at(entryName));
    }
    const auto current = numbers.find(node.value);
    if (current != numbers.end()) addNumber(element, "Value", current->second);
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
