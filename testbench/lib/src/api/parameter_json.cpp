/*
 * Renders one camera parameter as the JSON object of the /params answer. valueJson writes the
 * value according to its data type, parameterTypeName reduces the type to one of four names, and
 * parameterJson combines both with the parameter's metadata through JsonObject.
 */
#include "api/parameter_json.hpp"

#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {
namespace {

namespace dt = nubra::fnd::datatype;

std::string valueJson(const common::Parameter& parameter) {
  switch (parameter.GetType()) {
    case dt::Byte:
    case dt::Int16:
    case dt::UInt16:
    case dt::Int32:
    case dt::UInt32:
    case dt::Int64:
    case dt::UInt64: return std::to_string(parameter.GetValue<int>());
    case dt::Float: return jsonFixed(parameter.GetValue<float>(), 6);
    case dt::Double: return jsonFixed(parameter.GetValue<double>(), 6);
    case dt::Bool: return jsonBool(parameter.GetValue<bool>());
    case dt::String: return jsonString(parameter.GetValue<std::string>());
    // Any type not listed above falls back to its text form, sent as a JSON string.
    default: return jsonString(parameter.GetValueAsString());
  }
}

}  // namespace

const char* parameterTypeName(nubra::fnd::DataType type) {
  switch (type) {
    case dt::Bool: return "Bool";
    case dt::Float:
    case dt::Double: return "Float";
    case dt::String: return "String";
    // Every other type, including integers of any width and the byte type, is reported as Int32.
    default: return "Int32";
  }
}

std::string parameterJson(const common::Parameter& parameter) {
  std::string value;
  // A value that cannot be read does not fail the answer: it is logged and sent as 0, and the
  // metadata still follows.
  try {
    value = valueJson(parameter);
  } catch (const std::exception& e) {
    LOG_WARNING("Failed to get value for param {}: {}", parameter.GetName(), e.what());
    value = "0";
  }
  const common::ParameterMetadata& meta = parameter.GetMetadata();
  JsonObject object;
  object.raw("value", value)
      .text("camera", meta.camera_name)
      .text("type", parameterTypeName(parameter.GetType()))
      .boolean("write_access", meta.writable)
      .raw("allowed", jsonStringArray(meta.allowed));
  // The optional members are added only when the metadata has them, so clients must accept their
  // absence; min, max and increment are inserted raw as numbers.
  if (!meta.unit.empty()) object.text("unit", meta.unit);
  if (meta.min) object.raw("min", jsonStreamNumber(*meta.min));
  if (meta.max) object.raw("max", jsonStreamNumber(*meta.max));
  if (meta.increment) object.raw("increment", jsonStreamNumber(*meta.increment));
  if (!meta.description.empty()) object.text("description", meta.description);
  return object.str();
}

}  // namespace vistar::server
