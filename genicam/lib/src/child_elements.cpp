#include "child_elements.hpp"

namespace vistar::genicam::detail {

namespace {

bool named(const char* name, const char* expected) { return sameText(name, expected); }

// The field an element name stands for; Field::Count for any other name. The first
// letter picks the one or few candidates to compare.
Field fieldOf(const char* name) {
  switch (name[0]) {
    case 'V': return named(name, "Value") ? Field::Value : Field::Count;
    case 'M':
      if (named(name, "Min")) return Field::Min;
      if (named(name, "Max")) return Field::Max;
      return named(name, "MaxLength") ? Field::MaxLength : Field::Count;
    case 'I':
      if (named(name, "Inc")) return Field::Inc;
      return named(name, "ImposedAccessMode") ? Field::ImposedAccessMode : Field::Count;
    case 'U': return named(name, "Unit") ? Field::Unit : Field::Count;
    case 'R': return named(name, "Representation") ? Field::Representation : Field::Count;
    case 'D':
      if (named(name, "Description")) return Field::Description;
      return named(name, "DisplayName") ? Field::DisplayName : Field::Count;
    case 'T': return named(name, "ToolTip") ? Field::ToolTip : Field::Count;
    case 'A': return named(name, "AccessMode") ? Field::AccessMode : Field::Count;
    default: return Field::Count;
  }
}

}  // namespace

ChildElements::ChildElements(const pugi::xml_node& element) {
  // Of the kinds of node the reader keeps, only elements have a name (text and CDATA
  // have none), so the name alone tells a field element; `found` remembers the fields
  // already seen without a library call per test.
  unsigned int found = 0;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    const Field field = fieldOf(child.name());
    const unsigned int bit = 1U << static_cast<unsigned int>(field);
    if (field == Field::Count || (found & bit) != 0) continue;
    found |= bit;
    first_[static_cast<std::size_t>(field)] = child;
  }
}

}  // namespace vistar::genicam::detail
