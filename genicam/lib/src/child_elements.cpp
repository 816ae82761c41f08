#include "child_elements.hpp"

#include <cstring>

namespace vistar::genicam::detail {

namespace {

// Element names in the order of Field.
constexpr const char* kFieldNames[] = {
    "Value",       "Min",         "Max",     "Inc",        "Unit",             "Representation",
    "MaxLength",   "DisplayName", "Description", "ToolTip", "AccessMode", "ImposedAccessMode",
};
static_assert(std::size(kFieldNames) == static_cast<std::size_t>(Field::Count));

}  // namespace

ChildElements::ChildElements(const pugi::xml_node& element) {
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const char* name = child.name();
    for (std::size_t i = 0; i < first_.size(); ++i) {
      // The first letter rules out most names without a call.
      if (name[0] == kFieldNames[i][0] && std::strcmp(name, kFieldNames[i]) == 0) {
        if (!first_[i]) first_[i] = child;
        break;
      }
    }
  }
}

}  // namespace vistar::genicam::detail
