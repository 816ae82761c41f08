#pragma once
// Writes nodes as the feature elements of a register description.

#include <pugixml.hpp>

#include "vistar/genicam/node.hpp"

namespace vistar::genicam::detail {

// Appends one element per map entry, in the map's order, to `root`; each element's
// "Name" is the map key.
void writeNodes(const NodeMap& nodes, pugi::xml_node& root);

}  // namespace vistar::genicam::detail
