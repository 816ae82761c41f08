#pragma once
// Conversion between GenICam nodes and the system's parameters.

#include "vistar/common/parameter.hpp"
#include "vistar/genicam/export.hpp"
#include "vistar/genicam/node.hpp"

namespace vistar::genicam {

// The node as a parameter named after it, with metadata (camera name, description,
// access, range, unit, allowed entries). Integers become int (low 32 bits), floats
// become float; strings, enumerations, commands and categories become strings.
VISTAR_GENICAM_EXPORT vistar::common::Parameter nodeToParameter(const Node& node);

// Writes the parameter's value into the node. No range or access check is made.
// Returns false, leaving the node unchanged, when the node cannot take the value: a
// category, an enumeration value that is not one of its entries, or a value that
// cannot be converted to the node's type (for example the text "abc" for an
// integer). Executing a command (any value) clears its `done` flag.
VISTAR_GENICAM_EXPORT bool parameterToNode(const vistar::common::Parameter& parameter, Node& node);

}  // namespace vistar::genicam
