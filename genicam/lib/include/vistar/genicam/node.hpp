#pragma once
// GenICam nodes: plain structures with public fields that adapters build, read and
// change directly, the `Node` variant that holds any of them, and the node map.

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vistar/genicam/export.hpp"
#include "vistar/genicam/node_type.hpp"

namespace vistar::genicam {

// The fields every node has. Each node type sets `type` to its own kind.
struct NodeBase {
  std::string name;
  std::string displayName;
  std::string description;
  // Free for adapters (for example a GenICam visibility level); this library
  // neither sets nor reads it, and the XML writer does not write it.
  std::string visibility;
  NodeType type;
  AccessMode accessMode = AccessMode::RW;
  std::string toolTip;

 protected:
  explicit NodeBase(NodeType node_type) : type(node_type) {}
};

struct IntegerNode : NodeBase {
  IntegerNode() : NodeBase(NodeType::Integer) {}

  std::int64_t value = 0;
  std::int64_t min = 0;
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t inc = 1;
  std::string unit;
};

struct FloatNode : NodeBase {
  FloatNode() : NodeBase(NodeType::Float) {}

  double value = 0.0;
  double min = 0.0;
  double max = 1e12;
  std::string unit;
  std::string representation;
};

struct BooleanNode : NodeBase {
  BooleanNode() : NodeBase(NodeType::Boolean) {}

  bool value = false;
};

struct StringNode : NodeBase {
  StringNode() : NodeBase(NodeType::String) {}

  std::string value;
  std::int64_t maxLength = 256;
};

struct EnumerationNode : NodeBase {
  EnumerationNode() : NodeBase(NodeType::Enumeration) {}

  std::string value;                                // name of the current entry
  std::vector<std::string> entries;                 // entry names in document order, duplicates kept
  std::map<std::string, std::int64_t> entryValues;  // entry name -> number
};

struct CommandNode : NodeBase {
  CommandNode() : NodeBase(NodeType::Command) {}

  bool done = true;  // cleared when the command is executed through parameterToNode
};

struct CategoryNode : NodeBase {
  CategoryNode() : NodeBase(NodeType::Category) {}

  std::vector<std::string> features;  // member feature names in document order
};

// The alternatives' positions equal the NodeType numbers.
using Node = std::variant<IntegerNode, FloatNode, BooleanNode, StringNode, EnumerationNode,
                          CommandNode, CategoryNode>;

// Nodes by name, ordered by byte-wise comparison of the names.
using NodeMap = std::map<std::string, Node>;

// Common fields of whichever node the variant holds. A valueless variant makes each
// of them throw std::bad_variant_access.
VISTAR_GENICAM_EXPORT NodeType getNodeType(const Node& node);
VISTAR_GENICAM_EXPORT AccessMode getAccessMode(const Node& node);
VISTAR_GENICAM_EXPORT std::string getNodeName(const Node& node);
VISTAR_GENICAM_EXPORT std::string getDisplayName(const Node& node);
VISTAR_GENICAM_EXPORT std::string getDescription(const Node& node);

}  // namespace vistar::genicam
