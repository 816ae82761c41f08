#pragma once
// Turns the feature elements of a register description into nodes.

#include <pugixml.hpp>

#include "vistar/genicam/node.hpp"

namespace vistar::genicam::detail {

// Reads the feature elements among the children of `parent`, entering "Group"
// elements at any depth, into `nodes`; a later node replaces an earlier one of the
// same name. Elements without a name and elements of other kinds are skipped.
void readNodes(const pugi::xml_node& parent, NodeMap& nodes);

}  // namespace vistar::genicam::detail
