/*
 * Reads one catalog entry's parameter from the camera through Aravis and writes a parameter back
 * to the feature behind it. readFeature starts from the parameter built from the description's
 * node, takes the live access from the camera, then dispatches on the node type to a reader that
 * stores the current value and, where Aravis answers, the range and increment. writeFeature checks
 * the live write access, converts the parameter into a copy of the entry's node, and writeNode
 * passes it to the matching Aravis setter. Reciprocal entries turn a period in microseconds into a
 * rate in Hz on read and back again on write, whether the feature is an integer or a float.
 */
#include "feature_io.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "glib_error.hpp"
#include "vistar/genicam/parameter_conversion.hpp"

namespace vistar::aravis {

namespace {

namespace dt = nubra::fnd::datatype;
using common::Parameter;
using common::ParameterMetadata;

// The numerator of the Reciprocal conversion in both directions: a period of 20000 µs reads as 1e6
// / 20000 = 50 Hz, and 50 Hz writes back as 20000 µs.
constexpr double kMicrosecondsPerSecond = 1e6;

// The access the camera grants now (a feature may be read-only while acquiring, or
// through the register behind it); the description's when Aravis cannot tell.
void applyAccess(ArvDevice* device, const CatalogEntry& entry, ParameterMetadata& metadata) {
  // The lookup uses the camera's feature name, not the parameter name, so a standard name added
  // for an older feature gets that older feature's access; with no such node, the metadata keeps
  // what it had.
  ArvGcNode* node = arv_device_get_feature(device, entry.feature.c_str());
  if (!node || !ARV_IS_GC_FEATURE_NODE(node)) return;
  switch (arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(node))) {
    case ARV_GC_ACCESS_MODE_RO:
      metadata.readable = true;
      metadata.writable = false;
      break;
    case ARV_GC_ACCESS_MODE_WO:
      metadata.readable = false;
      metadata.writable = true;
      break;
    case ARV_GC_ACCESS_MODE_RW:
      metadata.readable = true;
      metadata.writable = true;
      break;
    // Any other mode leaves the readable and writable flags as they were.
    default:
      break;
  }
}

// Saturates instead of wrapping: 5000000000 is stored as 2147483647, and -5000000000 as
// -2147483648.
std::int32_t toInt32(gint64 value) {
  return static_cast<std::int32_t>(std::clamp<gint64>(value, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

void readInteger(ArvDevice* device, const CatalogEntry& entry, Parameter& parameter, ParameterMetadata& metadata) {
  const char* feature = entry.feature.c_str();
  GError* error = nullptr;
  const gint64 value = arv_device_get_integer_feature_value(device, feature, &error);
  // Only a failed value read throws; failures of the bounds and increment calls below are freed
  // and just drop that metadata, leaving the description's.
  throwOnError(error, "Aravis: reading " + entry.feature + " failed");
  gint64 min = 0, max = 0;
  arv_device_get_integer_feature_bounds(device, feature, &min, &max, &error);
  const bool bounded = !error;
  takeMessage(error);
  // takeMessage frees the error but does not clear the pointer, so it must be reset before it is
  // passed to the next Aravis call.
  error = nullptr;
  const gint64 increment = arv_device_get_integer_feature_increment(device, feature, &error);
  // An increment of zero or less counts as no step.
  const bool stepped = !error && increment > 0;
  takeMessage(error);

  // Reached for an integer period under a Float rate node. The ends swap when inverted: a period
  // range of 100..1000000 µs becomes min 1e6 / 1000000 = 1 Hz and max 1e6 / 100 = 10000 Hz; a
  // bound of zero or less leaves that end as it was, and a value of zero or less is stored as 0.
  if (entry.conversion == Conversion::Reciprocal) {
    // A period in microseconds offered as a rate in Hz: the shortest period is the highest rate.
    parameter.Store(entry.name, static_cast<float>(value > 0 ? kMicrosecondsPerSecond / value : 0.0), dt::Float);
    if (bounded && max > 0) metadata.min = kMicrosecondsPerSecond / static_cast<double>(max);
    if (bounded && min > 0) metadata.max = kMicrosecondsPerSecond / static_cast<double>(min);
    // An even step in the period is no even step in the rate, so no increment is offered.
    metadata.increment.reset();
    return;
  }
  parameter.Store(entry.name, toInt32(value), dt::Int32);
  if (bounded) {
    metadata.min = static_cast<double>(min);
    metadata.max = static_cast<double>(max);
  }
  if (stepped) metadata.increment = static_cast<double>(increment);
}

void readFloat(ArvDevice* device, const CatalogEntry& entry, Parameter& parameter, ParameterMetadata& metadata) {
  const char* feature = entry.feature.c_str();
  GError* error = nullptr;
  const double value = arv_device_get_float_feature_value(device, feature, &error);
  throwOnError(error, "Aravis: reading " + entry.feature + " failed");
  double min = 0.0, max = 0.0;
  arv_device_get_float_feature_bounds(device, feature, &min, &max, &error);
  const bool bounded = !error;
  takeMessage(error);
  error = nullptr;
  const double increment = arv_device_get_float_feature_increment(device, feature, &error);
  // Aravis answers the smallest double for a float without an increment.
  const bool stepped = !error && increment > std::numeric_limits<double>::min() && std::isfinite(increment);
  takeMessage(error);

  // Same inversion as the integer reader: a period of 33333.3 µs reads as about 30 Hz, and a max
  // period of 1000000 µs gives a min rate of 1 Hz.
  if (entry.conversion == Conversion::Reciprocal) {
    parameter.Store(entry.name, static_cast<float>(value > 0.0 ? kMicrosecondsPerSecond / value : 0.0), dt::Float);
    if (bounded && max > 0.0) metadata.min = kMicrosecondsPerSecond / max;
    if (bounded && min > 0.0) metadata.max = kMicrosecondsPerSecond / min;
    return;
  }
  // The value is narrowed to float, as are the rates above.
  parameter.Store(entry.name, static_cast<float>(value), dt::Float);
  if (bounded) {
    metadata.min = min;
    metadata.max = max;
  }
  if (stepped) metadata.increment = increment;
}

void readEnumeration(ArvDevice* device, const CatalogEntry& entry, Parameter& parameter,
                     ParameterMetadata& metadata) {
  const char* feature = entry.feature.c_str();
  GError* error = nullptr;
  const char* value = arv_device_get_string_feature_value(device, feature, &error);
  throwOnError(error, "Aravis: reading " + entry.feature + " failed");
  // An enumeration's current value is stored as its entry name; a null answer becomes an empty
  // string.
  parameter.Store(entry.name, std::string(value ? value : ""), dt::String);
  guint count = 0;
  const char** available =
      arv_device_dup_available_enumeration_feature_values_as_strings(device, feature, &count, &error);
  if (error || !available) {
    takeMessage(error);
    return;  // the description's entries stay
  }
  // The `count` names are copied into metadata.allowed, replacing the description's entries,
  // before the array is released with g_free.
  metadata.allowed.assign(available, available + count);
  g_free(available);
}

// The value a Reciprocal entry's feature takes for the rate asked for.
double periodFor(const CatalogEntry& entry, const genicam::Node& node) {
  const double rate = std::get<genicam::FloatNode>(node).value;
  if (!(rate > 0.0) || !std::isfinite(rate))
    throw std::runtime_error(fmt::format("Aravis: {} must be a positive rate, not {}", entry.name, rate));
  return kMicrosecondsPerSecond / rate;
}

void writeNode(ArvDevice* device, const CatalogEntry& entry, const genicam::Node& node, GError** error) {
  const char* feature = entry.feature.c_str();
  if (entry.conversion == Conversion::Reciprocal) {
    const double period = periodFor(entry, node);
    // An integer period gets the rounded value: 30 Hz gives 33333.33 µs, written as 33333.
    if (ARV_IS_GC_INTEGER(arv_device_get_feature(device, feature)))
      arv_device_set_integer_feature_value(device, feature, static_cast<gint64>(std::llround(period)), error);
    else
      arv_device_set_float_feature_value(device, feature, period, error);
    return;
  }
  switch (genicam::getNodeType(node)) {
    case genicam::NodeType::Integer:
      arv_device_set_integer_feature_value(device, feature, std::get<genicam::IntegerNode>(node).value, error);
      break;
    case genicam::NodeType::Float:
      arv_device_set_float_feature_value(device, feature, std::get<genicam::FloatNode>(node).value, error);
      break;
    case genicam::NodeType::Boolean:
      arv_device_set_boolean_feature_value(device, feature, std::get<genicam::BooleanNode>(node).value, error);
      break;
    case genicam::NodeType::String:
      arv_device_set_string_feature_value(device, feature, std::get<genicam::StringNode>(node).value.c_str(), error);
      break;
    case genicam::NodeType::Enumeration:
      // An enumeration is written by its entry name through the string setter.
      arv_device_set_string_feature_value(device, feature, std::get<genicam::EnumerationNode>(node).value.c_str(),
                                          error);
      break;
    case genicam::NodeType::Command:
      // A Command node carries no value to write; the feature is executed.
      arv_device_execute_command(device, feature, error);
      break;
    case genicam::NodeType::Category:
      // A category has nothing to write and leaves `error` null, so writeFeature does not throw.
      break;
  }
}

}  // namespace

Parameter readFeature(ArvDevice* device, const CatalogEntry& entry) {
  // The parameter starts from the description's node so that type, unit, description and entries
  // are in place before the live value and range overwrite them.
  Parameter parameter = genicam::nodeToParameter(entry.node);
  // A standard name is reported under that name while every read goes to entry.feature, which
  // camera_name records.
  parameter.name = entry.name;
  ParameterMetadata& metadata = parameter.GetMetadata();
  metadata.camera_name = entry.feature;
  applyAccess(device, entry, metadata);
  GError* error = nullptr;
  switch (genicam::getNodeType(entry.node)) {
    case genicam::NodeType::Integer:
      readInteger(device, entry, parameter, metadata);
      break;
    case genicam::NodeType::Float:
      // A Reciprocal rate may sit on an integer period feature; the integer reader then does the
      // conversion, and the float reader does it otherwise.
      if (entry.conversion == Conversion::Reciprocal && ARV_IS_GC_INTEGER(arv_device_get_feature(device, entry.feature.c_str())))
        readInteger(device, entry, parameter, metadata);
      else
        readFloat(device, entry, parameter, metadata);
      break;
    case genicam::NodeType::Boolean: {
      const gboolean value = arv_device_get_boolean_feature_value(device, entry.feature.c_str(), &error);
      throwOnError(error, "Aravis: reading " + entry.feature + " failed");
      // Any gboolean other than FALSE counts as true.
      parameter.Store(entry.name, value != FALSE, dt::Bool);
      break;
    }
    case genicam::NodeType::String: {
      const char* value = arv_device_get_string_feature_value(device, entry.feature.c_str(), &error);
      throwOnError(error, "Aravis: reading " + entry.feature + " failed");
      parameter.Store(entry.name, std::string(value ? value : ""), dt::String);
      break;
    }
    case genicam::NodeType::Enumeration:
      readEnumeration(device, entry, parameter, metadata);
      break;
    case genicam::NodeType::Command:
    case genicam::NodeType::Category:
      break;  // nothing to read
  }
  return parameter;
}

void writeFeature(ArvDevice* device, const CatalogEntry& entry, const Parameter& parameter) {
  ParameterMetadata access;
  // Access comes from the camera at write time, so a feature that is read-only while acquiring is
  // refused before its value is converted; where Aravis cannot tell, `writable` keeps
  // ParameterMetadata's default.
  applyAccess(device, entry, access);
  if (!access.writable)
    throw std::runtime_error(fmt::format("Aravis: {} is read-only (access-denied)", entry.name));
  // The entry's node is copied so the catalog's declaration is not changed; parameterToNode
  // returns false when the value does not fit the node's type.
  genicam::Node node = entry.node;
  if (!genicam::parameterToNode(parameter, node))
    throw std::runtime_error(
        fmt::format("Aravis: {} cannot take the value '{}'", entry.name, parameter.GetValueAsString()));
  GError* error = nullptr;
  writeNode(device, entry, node, &error);
  // Aravis's own message follows this context, through throwOnError.
  throwOnError(error, fmt::format("Aravis: the camera refused {} = {}", entry.name, parameter.GetValueAsString()));
}

}  // namespace vistar::aravis
