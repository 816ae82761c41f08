#pragma once
// Small helpers shared by the GenICam tests.

#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "vistar/genicam/node.hpp"
#include "vistar/genicam/xml_parser.hpp"

namespace vistar::genicam::test {

// A register description holding `body`.
inline std::string description(const std::string& body) {
  return "<?xml version=\"1.0\"?><RegisterDescription>" + body + "</RegisterDescription>";
}

// The node called `name` in `nodes` as a T; fails the test when it is missing or of
// another type.
template <typename T>
const T& nodeAs(const NodeMap& nodes, const std::string& name) {
  static const T kMissing{};
  const auto it = nodes.find(name);
  if (it == nodes.end()) {
    ADD_FAILURE() << "no node " << name;
    return kMissing;
  }
  const T* node = std::get_if<T>(&it->second);
  if (!node) {
    ADD_FAILURE() << "node " << name << " is a " << nodeTypeToString(getNodeType(it->second));
    return kMissing;
  }
  return *node;
}

// Parses a description of `body` and returns its node `name` as a T.
template <typename T>
T parseOne(const std::string& body, const std::string& name = "N") {
  return nodeAs<T>(XmlParser::parse(description(body)), name);
}

// A node whose alternative is in place but whose value was lost by an exception
// during assignment.
inline Node valuelessNode() {
  struct Thrower {
    operator StringNode() const { throw std::runtime_error("lost"); }
  };
  Node node = IntegerNode();
  try {
    node.emplace<StringNode>(Thrower{});
  } catch (const std::runtime_error&) {
  }
  return node;
}

}  // namespace vistar::genicam::test

namespace vistar::genicam::test {

// Every field of a node as one line of text, so that tests compare whole nodes and
// show what differs.
inline std::string dump(const Node& node) {
  std::ostringstream out;
  out.precision(17);
  const NodeBase& base = std::visit([](const NodeBase& b) -> const NodeBase& { return b; }, node);
  out << "index=" << node.index() << " type=" << nodeTypeToString(base.type) << " name=" << base.name
      << " display=" << base.displayName << " description=" << base.description
      << " visibility=" << base.visibility << " access=" << accessModeToString(base.accessMode)
      << " tip=" << base.toolTip;
  if (auto* n = std::get_if<IntegerNode>(&node)) {
    out << " value=" << n->value << " min=" << n->min << " max=" << n->max << " inc=" << n->inc
        << " unit=" << n->unit;
  } else if (auto* n = std::get_if<FloatNode>(&node)) {
    out << " value=" << n->value << " min=" << n->min << " max=" << n->max << " unit=" << n->unit
        << " representation=" << n->representation;
  } else if (auto* n = std::get_if<BooleanNode>(&node)) {
    out << " value=" << n->value;
  } else if (auto* n = std::get_if<StringNode>(&node)) {
    out << " value=" << n->value << " maxLength=" << n->maxLength;
  } else if (auto* n = std::get_if<EnumerationNode>(&node)) {
    out << " value=" << n->value << " entries=";
    for (const auto& e : n->entries) out << e << ",";
    out << " numbers=";
    for (const auto& [k, v] : n->entryValues) out << k << ":" << v << ",";
  } else if (auto* n = std::get_if<CommandNode>(&node)) {
    out << " done=" << n->done;
  } else if (auto* n = std::get_if<CategoryNode>(&node)) {
    out << " features=";
    for (const auto& f : n->features) out << f << ",";
  }
  return out.str();
}

}  // namespace vistar::genicam::test
