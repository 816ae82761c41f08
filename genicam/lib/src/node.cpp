/*
 * Turns node types and access modes into their names and reads the common NodeBase fields out of
 * whichever alternative a Node holds, through one visit that binds every alternative as its base.
 */
#include "vistar/genicam/node.hpp"

namespace vistar::genicam {

namespace {
// Every alternative derives from NodeBase, so any of them can be read as one.
const NodeBase& baseOf(const Node& node) {
  // Each alternative binds to the NodeBase parameter by derived-to-base conversion; the explicit
  // return type keeps the result a reference into the variant instead of a copy.
  return std::visit([](const NodeBase& base) -> const NodeBase& { return base; }, node);
}
}  // namespace

std::string nodeTypeToString(NodeType type) {
  switch (type) {
    case NodeType::Integer: return "Integer";
    case NodeType::Float: return "Float";
    case NodeType::Boolean: return "Boolean";
    case NodeType::String: return "String";
    case NodeType::Enumeration: return "Enumeration";
    case NodeType::Command: return "Command";
    case NodeType::Category: return "Category";
  }
  // Reached only for a number outside the enumerators, since every named one returns above.
  return "Unknown";
}

std::string accessModeToString(AccessMode mode) {
  switch (mode) {
    case AccessMode::RO: return "RO";
    case AccessMode::WO: return "WO";
    case AccessMode::RW: return "RW";
    case AccessMode::NA: return "NA";
  }
  return "Unknown";
}

NodeType getNodeType(const Node& node) { return baseOf(node).type; }
AccessMode getAccessMode(const Node& node) { return baseOf(node).accessMode; }
std::string getNodeName(const Node& node) { return baseOf(node).name; }
std::string getDisplayName(const Node& node) { return baseOf(node).displayName; }
std::string getDescription(const Node& node) { return baseOf(node).description; }

}  // namespace vistar::genicam
