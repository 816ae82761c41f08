#pragma once
// The camera's parameters as its GenICam description declares them, read with
// libvistar_genicam: each feature with its type, unit, access, description and
// enumeration entries. The basic parameters are also offered under their standard
// names when the camera only has an older one (ExposureTimeAbs as ExposureTime,
// GainRaw as Gain, AcquisitionFramePeriod as AcquisitionFrameRate), so that clients
// written for the standard names work on either kind of camera.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vistar/common/basic_param_names.hpp"
#include "vistar/genicam/node.hpp"

namespace vistar::aravis {

// How a parameter's value relates to the camera feature behind it.
enum class Conversion {
  Same,        // the feature's own value
  Reciprocal,  // 1e6 / the feature's value: a period in microseconds offered as a rate in Hz
};

struct CatalogEntry {
  std::string name;     // the parameter's name
  std::string feature;  // the camera feature read and written for it
  genicam::Node node;   // its declaration (for a Reciprocal entry: a Float node in Hz)
  Conversion conversion = Conversion::Same;
};

class FeatureCatalog {
 public:
  FeatureCatalog() = default;

  // The catalog of a GenICam description; empty when the text cannot be read.
  static FeatureCatalog fromXml(const std::string& xml);

  // The parameter of that name (a feature or a standard name), or null.
  const CatalogEntry* find(const std::string& name) const;

  // Every parameter: the camera's features (categories left out) in name order, then
  // the standard names added for older ones.
  const std::vector<std::string>& names() const { return names_; }

  // The camera's own names of the basic values (empty where it has none).
  common::BasicParamNames basicNames() const;

  // The PixelFormat entry whose number is `code`, if the description has one.
  std::optional<std::string> pixelFormatName(std::int64_t code) const;

 private:
  void addStandardNames();
  // The first of `candidates` that the camera declares, or null.
  const CatalogEntry* firstDeclared(std::initializer_list<const char*> candidates) const;

  std::map<std::string, CatalogEntry> entries_;
  std::vector<std::string> names_;
};

}  // namespace vistar::aravis
