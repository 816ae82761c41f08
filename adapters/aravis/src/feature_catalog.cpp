/*
 * Builds a camera's parameter catalog from its GenICam XML. Every non-category node becomes an
 * entry under its own name, and standard names are then added as aliases for older features. Each
 * CatalogEntry pairs the name callers use with the camera feature actually read or written, and
 * with a Conversion. Reciprocal marks an AcquisitionFrameRate derived from AcquisitionFramePeriod.
 * names_ keeps the listing order that connect and scan follow.
 */
#include "feature_catalog.hpp"

#include "vistar/genicam/xml_parser.hpp"

namespace vistar::aravis {

namespace {

// A standard name and the older names a camera may use for the same value, in order
// of preference.
struct StandardName {
  const char* name;
  std::initializer_list<const char*> older;
};

// The order within each list sets preference: GainAbs is chosen over GainRaw when both are
// declared.
const StandardName kSameValueNames[] = {
    {"ExposureTime", {"ExposureTimeAbs"}},
    {"Gain", {"GainAbs", "GainRaw"}},
    {"AcquisitionFrameRate", {"AcquisitionFrameRateAbs"}},
};

// A rate in Hz standing for a period feature in microseconds.
genicam::Node rateNodeFor(const genicam::Node& period) {
  genicam::FloatNode rate;
  rate.name = "AcquisitionFrameRate";
  rate.displayName = "Acquisition frame rate";
  // For example, a period of 40000 µs stands for 1e6 / 40000 = 25 Hz.
  rate.description = "Frames per second, set through " + genicam::getNodeName(period) + " (1e6 / period in us)";
  rate.accessMode = genicam::getAccessMode(period);
  rate.unit = "Hz";
  return rate;
}

}  // namespace

FeatureCatalog FeatureCatalog::fromXml(const std::string& xml) {
  FeatureCatalog catalog;
  genicam::NodeMap nodes = genicam::XmlParser::parse(xml);
  for (auto& [name, node] : nodes) {
    if (genicam::getNodeType(node) == genicam::NodeType::Category) continue;
    catalog.names_.push_back(name);
    // For a declared feature, the entry's name and feature are the same.
    catalog.entries_.emplace(name, CatalogEntry{name, name, std::move(node), Conversion::Same});
  }
  catalog.addStandardNames();
  return catalog;
}

const CatalogEntry* FeatureCatalog::find(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const CatalogEntry* FeatureCatalog::firstDeclared(std::initializer_list<const char*> candidates) const {
  for (const char* candidate : candidates) {
    // Requiring name == feature excludes alias entries, so only features the camera itself
    // declares qualify.
    if (const CatalogEntry* entry = find(candidate); entry && entry->name == entry->feature) return entry;
  }
  return nullptr;
}

void FeatureCatalog::addStandardNames() {
  auto add = [this](CatalogEntry entry) {
    names_.push_back(entry.name);
    entries_.emplace(entry.name, std::move(entry));
  };
  for (const StandardName& standard : kSameValueNames) {
    // A standard name the camera declares itself gets no alias.
    if (find(standard.name)) continue;
    const CatalogEntry* older = firstDeclared(standard.older);
    if (!older) continue;
    genicam::Node node = older->node;
    // The copied node is renamed to the standard name, while the entry's feature still points at
    // the older feature for reads and writes.
    std::visit([&](genicam::NodeBase& base) { base.name = standard.name; }, node);
    add(CatalogEntry{standard.name, older->feature, std::move(node), Conversion::Same});
  }
  if (!find("AcquisitionFrameRate")) {
    const CatalogEntry* period = firstDeclared({"AcquisitionFramePeriod"});
    // Category stands in for a missing period, so the type test below fails and no rate is added.
    const genicam::NodeType type = period ? genicam::getNodeType(period->node) : genicam::NodeType::Category;
    if (type == genicam::NodeType::Integer || type == genicam::NodeType::Float)
      add(CatalogEntry{"AcquisitionFrameRate", period->feature, rateNodeFor(period->node), Conversion::Reciprocal});
  }
}

common::BasicParamNames FeatureCatalog::basicNames() const {
  auto own = [this](const char* name) {
    const CatalogEntry* entry = find(name);
    if (!entry) return std::string();
    // A converted value has no camera name of its own: it is written under the parameter's.
    return entry->conversion == Conversion::Same ? entry->feature : entry->name;
  };
  common::BasicParamNames names;
  names.expo_time = own("ExposureTime");
  names.frame_rate = own("AcquisitionFrameRate");
  names.width = own("Width");
  names.height = own("Height");
  names.offset_x = own("OffsetX");
  names.offset_y = own("OffsetY");
  names.bin_x = own("BinningHorizontal");
  names.bin_y = own("BinningVertical");
  return names;
}

std::optional<std::string> FeatureCatalog::pixelFormatName(std::int64_t code) const {
  const CatalogEntry* entry = find("PixelFormat");
  if (!entry) return std::nullopt;
  const auto* enumeration = std::get_if<genicam::EnumerationNode>(&entry->node);
  if (!enumeration) return std::nullopt;
  // The first enumeration entry carrying the code wins, and a code with no entry gives none.
  for (const auto& [name, number] : enumeration->entryValues) {
    if (number == code) return name;
  }
  return std::nullopt;
}

}  // namespace vistar::aravis
