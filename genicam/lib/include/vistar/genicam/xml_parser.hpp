#pragma once
// Reads GenICam register descriptions (XML with the root "RegisterDescription") into
// node maps and writes node maps back as such documents.

#include <string>

#include "vistar/genicam/export.hpp"
#include "vistar/genicam/node.hpp"

namespace vistar::genicam {

class VISTAR_GENICAM_EXPORT XmlParser {
 public:
  // The feature nodes of the document (groups are entered at any depth); an empty
  // map, with an ERROR logged, when the text is not XML or has no RegisterDescription.
  static NodeMap parse(const std::string& xml);

  // parse() of the file's content; an empty map, with an ERROR logged, when the
  // file cannot be read.
  static NodeMap parseFile(const std::string& path);

  // A minimal, self-contained description that parse() reads back. Display names,
  // tool tips, access modes, representations, maximum lengths and command states
  // are not written.
  static std::string serialize(const NodeMap& nodes);
};

}  // namespace vistar::genicam
