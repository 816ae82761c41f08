#pragma once
// The child elements of a node element that hold its fields, found in one pass.

#include <array>
#include <cstddef>

#include <pugixml.hpp>

namespace vistar::genicam::detail {

// Whether two texts are equal; an inline loop, since the names compared are a few
// letters long and a library call per child element costs more than the comparison.
inline bool sameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

enum class Field : std::size_t {
  Value,
  Min,
  Max,
  Inc,
  Unit,
  Representation,
  MaxLength,
  DisplayName,
  Description,
  ToolTip,
  AccessMode,
  ImposedAccessMode,
  Count,
};

// Looking each field up with pugixml's child(name) scans all children once per
// field; a description of many nodes reads about ten fields per node, so the
// children are scanned once here instead.
class ChildElements {
 public:
  // Indexes the first child element of each field name (an exact, case-sensitive match).
  explicit ChildElements(const pugi::xml_node& element);

  // The first child of that name, or a null node when there is none.
  pugi::xml_node operator[](Field field) const { return first_[static_cast<std::size_t>(field)]; }

 private:
  std::array<pugi::xml_node, static_cast<std::size_t>(Field::Count)> first_{};
};

}  // namespace vistar::genicam::detail
