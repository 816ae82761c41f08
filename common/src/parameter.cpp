/*
 * Gives Parameter lazily created metadata and a text form of its value.
 */
#include "vistar/common/parameter.hpp"

#include <fmt/format.h>

namespace vistar::common {

ParameterMetadata& Parameter::GetMetadata() {
  // The non-const accessor creates empty metadata on first use.
  if (!metadata) metadata.emplace();
  return *metadata;
}

const ParameterMetadata& Parameter::GetMetadata() const {
  // A shared static empty record lets const callers read defaults without altering the parameter.
  static const ParameterMetadata kEmpty{};
  return metadata ? *metadata : kEmpty;
}

std::string Parameter::GetValueAsString() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) return v;
        else if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
        else return fmt::format("{}", v);
      },
      value);
}

}  // namespace vistar::common
