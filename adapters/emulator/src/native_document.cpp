/*
 * Builds a GenICam XML description from the emulator's parameters. Each parameter becomes an
 * enumeration, integer, float or string node, chosen by its metadata and type. All of them are
 * listed under a read-only Root category, and the whole node map is then serialized.
 */
#include "native_document.hpp"

#include <cstdint>

#include "vistar/genicam/node.hpp"
#include "vistar/genicam/xml_parser.hpp"

namespace vistar::emulator {

namespace {

namespace dt = nubra::fnd::datatype;
namespace gc = vistar::genicam;

// Fills the fields every node kind shares; the display name repeats the feature name, and
// writability chooses between RW and RO.
template <typename NodeT>
NodeT describedNode(const common::Parameter& feature) {
  const common::ParameterMetadata& meta = feature.GetMetadata();
  NodeT node;
  node.name = feature.GetName();
  node.displayName = feature.GetName();
  node.description = meta.description;
  node.accessMode = meta.writable ? gc::AccessMode::RW : gc::AccessMode::RO;
  return node;
}

// Returns the held value only when the variant holds exactly T; a feature holding any other
// alternative gets the fallback.
template <typename T>
T valueOr(const common::Parameter& feature, T fallback) {
  const T* value = std::get_if<T>(&feature.value);
  return value ? *value : fallback;
}

gc::Node toNode(const common::Parameter& feature) {
  const common::ParameterMetadata& meta = feature.GetMetadata();
  // Any parameter with allowed values becomes an enumeration whatever its type. Entry values are
  // list positions, so with allowed {Mono8, Mono16}, Mono16 maps to 1. A value that is not a
  // string shows the first entry.
  if (!meta.allowed.empty()) {
    auto node = describedNode<gc::EnumerationNode>(feature);
    node.entries = meta.allowed;
    for (std::size_t i = 0; i < meta.allowed.size(); ++i)
      node.entryValues[meta.allowed[i]] = static_cast<std::int64_t>(i);
    node.value = valueOr<std::string>(feature, meta.allowed.front());
    return node;
  }
  switch (feature.GetType()) {
    case dt::Int32: {
      auto node = describedNode<gc::IntegerNode>(feature);
      node.value = valueOr<int>(feature, 0);
      if (meta.min) node.min = static_cast<std::int64_t>(*meta.min);
      if (meta.max) node.max = static_cast<std::int64_t>(*meta.max);
      if (meta.increment) node.inc = static_cast<std::int64_t>(*meta.increment);
      node.unit = meta.unit;
      return node;
    }
    case dt::Float: {
      auto node = describedNode<gc::FloatNode>(feature);
      node.value = valueOr<float>(feature, 0.0f);
      if (meta.min) node.min = *meta.min;
      if (meta.max) node.max = *meta.max;
      node.unit = meta.unit;
      node.representation = "PureNumber";
      return node;
    }
    default: {
      auto node = describedNode<gc::StringNode>(feature);
      node.value = feature.GetValueAsString();
      return node;
    }
  }
}

}  // namespace

std::string genicamDescription(const std::vector<common::Parameter>& features) {
  gc::NodeMap nodes;
  gc::CategoryNode root;
  root.name = "Root";
  root.displayName = "Root";
  root.accessMode = gc::AccessMode::RO;
  for (const common::Parameter& feature : features) {
    nodes.emplace(feature.GetName(), toNode(feature));
    root.features.push_back(feature.GetName());
  }
  nodes.emplace(root.name, root);
  return gc::XmlParser::serialize(nodes);
}

}  // namespace vistar::emulator
