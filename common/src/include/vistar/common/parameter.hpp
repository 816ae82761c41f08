#pragma once
// A named camera parameter: its value, its DataType and optional metadata.

#include <map>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "nubra/fnd/data_type.hpp"
#include "nubra/fnd/logger.hpp"
#include "nubra/fnd/scoped_tracer.hpp"

namespace vistar::common {

using nubra::fnd::DataType;

// The alternatives' order is the variant index: int, float, double, string, bool.
using ParameterValue = std::variant<int, float, double, std::string, bool>;

struct ParameterMetadata {
  std::string camera_name;  // the camera's own name of the parameter
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> increment;
  std::vector<std::string> allowed;  // permitted values of an enumeration
  std::string unit;
  std::string description;
  bool readable = true;
  bool writable = true;
  std::optional<ParameterValue> default_value;
};

namespace detail {
template <typename T> struct TypeSpelling;
template <> struct TypeSpelling<int> { static constexpr const char* text = "int"; };
template <> struct TypeSpelling<float> { static constexpr const char* text = "float"; };
template <> struct TypeSpelling<double> { static constexpr const char* text = "double"; };
template <> struct TypeSpelling<bool> { static constexpr const char* text = "bool"; };
template <> struct TypeSpelling<std::string> {
  static constexpr const char* text = "std::__cxx11::basic_string<char>";
};

// The run-time type name without a leading '*'.
inline std::string rttiName(const std::type_info& info) {
  const char* name = info.name();
  return name[0] == '*' ? name + 1 : name;
}
}  // namespace detail

class Parameter {
 public:
  Parameter() = default;
  Parameter(const std::string& name, const ParameterValue& value, const DataType& type)
      : name(name), value(value), type(type) {}

  void Store(const std::string& new_name, const ParameterValue& new_value, const DataType& new_type) {
    name = new_name;
    value = new_value;
    type = new_type;
  }

  const std::string& GetName() const { return name; }
  DataType GetType() const { return type; }
  ParameterMetadata& GetMetadata();
  const ParameterMetadata& GetMetadata() const;

  // The value as text: numbers in shortest round-trip form, bools as true/false.
  std::string GetValueAsString() const;

  // The value if it holds exactly T; otherwise logs "Illegal type" and returns T{}.
  template <typename T>
  T GetValue() const;

  std::string name;
  ParameterValue value{0};
  DataType type = nubra::fnd::datatype::Unspecified;
  std::optional<ParameterMetadata> metadata;
};

template <typename T>
T Parameter::GetValue() const {
  const std::string signature =
      std::string("const T vistar::common::Parameter::GetValue() const [with T = ") +
      detail::TypeSpelling<T>::text + "]";
  nubra::fnd::ScopedTracer tracer(
      nubra::fnd::ScopedTracer::EntryText("../common/src/include/vistar/common/parameter.hpp", 78,
                                          "GetValue", signature.c_str()),
      std::string());
  try {
    return std::get<T>(value);
  } catch (const std::bad_variant_access&) {
    nubra::fnd::Log().Write("Illegal type: " + detail::rttiName(typeid(T)) +
                            " encountered - parameter: " + name);
    return T{};
  }
}

}  // namespace vistar::common
