#include "vistar/genicam/parameter_conversion.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "nubra/fnd/log.hpp"
#include "number_reader.hpp"

namespace vistar::genicam {

namespace {

using vistar::common::Parameter;
using vistar::common::ParameterMetadata;
namespace dt = nubra::fnd::datatype;

const NodeBase& baseOf(const Node& node) {
  return std::visit([](const NodeBase& base) -> const NodeBase& { return base; }, node);
}

// ---- node to parameter ------------------------------------------------------

void setAccess(AccessMode mode, ParameterMetadata& metadata) {
  metadata.readable = mode != AccessMode::WO && mode != AccessMode::NA;
  metadata.writable = mode != AccessMode::RO && mode != AccessMode::NA;
}

struct ParameterFiller {
  Parameter& parameter;
  ParameterMetadata& metadata;

  void operator()(const IntegerNode& node) const {
    // The parameter holds an int: values beyond 32 bits keep their low 32 bits.
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(node.value));
    parameter.Store(node.name, low, dt::Int32);
    metadata.min = static_cast<double>(node.min);
    metadata.max = static_cast<double>(node.max);
    metadata.increment = static_cast<double>(node.inc);
    metadata.unit = node.unit;
  }
  void operator()(const FloatNode& node) const {
    parameter.Store(node.name, static_cast<float>(node.value), dt::Float);
    metadata.min = node.min;
    metadata.max = node.max;
    metadata.unit = node.unit;
  }
  void operator()(const BooleanNode& node) const { parameter.Store(node.name, node.value, dt::Bool); }
  void operator()(const StringNode& node) const { parameter.Store(node.name, node.value, dt::String); }
  void operator()(const EnumerationNode& node) const {
    parameter.Store(node.name, node.value, dt::String);
    metadata.allowed = node.entries;
  }
  void operator()(const CommandNode& node) const {
    parameter.Store(node.name, std::string(), dt::String);
    metadata.readable = false;
    metadata.writable = true;
  }
  void operator()(const CategoryNode& node) const {
    parameter.Store(node.name, std::string(), dt::String);
    metadata.readable = true;
    metadata.writable = false;
  }
};

// ---- parameter to node ------------------------------------------------------

const char* alternativeName(const Parameter& parameter) {
  static constexpr const char* kNames[] = {"int", "float", "double", "string", "bool"};
  const std::size_t index = parameter.value.index();
  return index < std::size(kNames) ? kNames[index] : "valueless";
}

// A double truncated toward zero, when it fits a signed 64-bit integer.
std::optional<std::int64_t> truncated(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The whole text (surrounding white space aside) as a decimal integer.
std::optional<std::int64_t> wholeDecimal(const std::string& text) {
  const char* begin = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) return std::nullopt;
  const char* end = nullptr;
  std::optional<std::int64_t> value = detail::readInt64(begin, &end);
  if (!value || !detail::onlySpace(end)) return std::nullopt;
  return value;
}

// The whole text (surrounding white space aside) as a floating-point number.
std::optional<double> wholeDouble(const std::string& text) {
  const char* end = nullptr;
  std::optional<double> value = detail::readDouble(text.c_str(), &end);
  if (!value || !detail::onlySpace(end)) return std::nullopt;
  return value;
}

// The value an integer node takes: an int as it is; otherwise a float or double
// truncated toward zero, or a text holding a decimal integer.
std::optional<std::int64_t> integerValue(const Parameter& parameter) {
  const auto& value = parameter.value;
  if (std::holds_alternative<int>(value)) return parameter.GetValue<int>();
  if (auto* f = std::get_if<float>(&value)) return truncated(*f);
  if (auto* d = std::get_if<double>(&value)) return truncated(*d);
  if (auto* s = std::get_if<std::string>(&value)) return wholeDecimal(*s);
  return std::nullopt;
}

// The value a float node takes: a float widened; otherwise a double, an int, or a
// text holding a floating-point number.
std::optional<double> floatValue(const Parameter& parameter) {
  const auto& value = parameter.value;
  if (std::holds_alternative<float>(value)) return parameter.GetValue<float>();
  if (auto* d = std::get_if<double>(&value)) return *d;
  if (auto* i = std::get_if<int>(&value)) return *i;
  if (auto* s = std::get_if<std::string>(&value)) return wholeDouble(*s);
  return std::nullopt;
}

// The value a boolean node takes: a bool; otherwise an int (true when not 0), or the
// texts "true"/"1" and "false"/"0".
std::optional<bool> booleanValue(const Parameter& parameter) {
  const auto& value = parameter.value;
  if (std::holds_alternative<bool>(value)) return parameter.GetValue<bool>();
  if (auto* i = std::get_if<int>(&value)) return *i != 0;
  if (auto* s = std::get_if<std::string>(&value)) {
    if (*s == "true" || *s == "1") return true;
    if (*s == "false" || *s == "0") return false;
  }
  return std::nullopt;
}

std::optional<std::string> textValue(const Parameter& parameter) {
  if (std::holds_alternative<std::string>(parameter.value)) return parameter.GetValue<std::string>();
  return std::nullopt;
}

struct ValueWriter {
  const Parameter& parameter;

  // Logs why a value was refused; the node is left as it was.
  bool refuse(const NodeBase& node) const {
    LOG_WARNING("{} '{}': cannot take the {} value of parameter '{}'", nodeTypeToString(node.type),
                node.name, alternativeName(parameter), parameter.name);
    return false;
  }

  template <typename NodeT, typename Value>
  bool assign(NodeT& node, const std::optional<Value>& value) const {
    if (!value) return refuse(node);
    node.value = *value;
    return true;
  }

  bool operator()(IntegerNode& node) const { return assign(node, integerValue(parameter)); }
  bool operator()(FloatNode& node) const { return assign(node, floatValue(parameter)); }
  bool operator()(BooleanNode& node) const { return assign(node, booleanValue(parameter)); }
  bool operator()(StringNode& node) const { return assign(node, textValue(parameter)); }

  bool operator()(EnumerationNode& node) const {
    try {
      const std::optional<std::string> text = textValue(parameter);
      if (!text) return refuse(node);
      for (const std::string& entry : node.entries) {
        if (entry == *text) {
          node.value = *text;
          return true;
        }
      }
      LOG_WARNING("Enumeration '{}': value '{}' not in allowed entries", node.name, *text);
      return false;
    } catch (...) {  // reading or comparing the text failed (out of memory)
      return false;
    }
  }

  bool operator()(CommandNode& node) const {
    node.done = false;
    return true;
  }

  bool operator()(CategoryNode&) const { return false; }
};

}  // namespace

Parameter nodeToParameter(const Node& node) {
  const NodeBase& base = baseOf(node);
  Parameter parameter;
  ParameterMetadata metadata;
  metadata.camera_name = base.name;
  metadata.description = base.description;
  setAccess(base.accessMode, metadata);
  std::visit(ParameterFiller{parameter, metadata}, node);
  parameter.metadata = std::move(metadata);
  return parameter;
}

bool parameterToNode(const Parameter& parameter, Node& node) {
  return std::visit(ValueWriter{parameter}, node);
}

}  // namespace vistar::genicam
