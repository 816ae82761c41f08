#pragma once
// The kinds of GenICam node and their access modes.

#include <string>

#include "vistar/genicam/export.hpp"

namespace vistar::genicam {

// The number of each type is also its alternative's position in `Node`.
enum class NodeType : int {
  Integer = 0,
  Float = 1,
  Boolean = 2,
  String = 3,
  Enumeration = 4,
  Command = 5,
  Category = 6,
};

enum class AccessMode : int {
  RO = 0,  // read-only
  WO = 1,  // write-only
  RW = 2,  // read-write
  NA = 3,  // not available
};

// "Integer", "Float", ...; "Unknown" for a value outside the enumeration.
VISTAR_GENICAM_EXPORT std::string nodeTypeToString(NodeType type);

// "RO", "WO", "RW" or "NA"; "Unknown" for a value outside the enumeration.
VISTAR_GENICAM_EXPORT std::string accessModeToString(AccessMode mode);

}  // namespace vistar::genicam
