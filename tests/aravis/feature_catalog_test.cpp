// The catalog of a camera's parameters, read from GenICam descriptions of newer and
// older cameras.

#include <gtest/gtest.h>

#include <string>

#include "feature_catalog.hpp"

namespace vistar::aravis {
namespace {

// Wraps the given features in a RegisterDescription root with model and vendor attributes, as a
// camera description has.
std::string description(const std::string& features) {
  return "<?xml version=\"1.0\"?><RegisterDescription ModelName=\"T\" VendorName=\"V\">" + features +
         "</RegisterDescription>";
}

// Only the older names are used here (Abs, Raw and a frame period), plus a category and a register
// that must not become parameters. The PixelFormat entries carry numeric values for the code
// lookups.
const char* kOlderCamera = R"(
  <Category Name="Root"><pFeature>ExposureTimeAbs</pFeature></Category>
  <Float Name="ExposureTimeAbs"><Description>Exposure, us.</Description><pValue>R1</pValue></Float>
  <Integer Name="GainRaw"><pValue>R2</pValue><Min>0</Min><Max>10</Max></Integer>
  <Integer Name="AcquisitionFramePeriod"><pValue>R3</pValue></Integer>
  <Integer Name="Width"><pValue>R4</pValue></Integer>
  <Enumeration Name="PixelFormat">
    <EnumEntry Name="Mono8"><Value>17301505</Value></EnumEntry>
    <EnumEntry Name="Mono16"><Value>17825799</Value></EnumEntry>
    <pValue>R5</pValue>
  </Enumeration>
  <IntReg Name="R1"><Address>0</Address></IntReg>)";

// This camera has both the standard names and the older ones, seven features in all.
const char* kNewerCamera = R"(
  <Float Name="ExposureTime"><pValue>R1</pValue><Unit>us</Unit></Float>
  <Float Name="ExposureTimeAbs"><pValue>R1</pValue></Float>
  <Float Name="Gain"><pValue>R2</pValue><Unit>dB</Unit></Float>
  <Integer Name="GainRaw"><pValue>R3</pValue></Integer>
  <Float Name="AcquisitionFrameRate"><pValue>R4</pValue></Float>
  <Integer Name="AcquisitionFramePeriod"><pValue>R5</pValue></Integer>
  <Integer Name="BinningHorizontal"><pValue>R6</pValue></Integer>)";

TEST(FeatureCatalog, OlderNamesAreAlsoOfferedUnderTheStandardOnes) {
  const FeatureCatalog catalog = FeatureCatalog::fromXml(description(kOlderCamera));
  struct Case {
    const char* name;
    const char* feature;
    Conversion conversion;
    genicam::NodeType type;
  };
  // AcquisitionFrameRate comes from the integer AcquisitionFramePeriod with a Reciprocal
  // conversion, and is offered as a Float node. Features kept under their own names use Same.
  const Case cases[] = {
      {"ExposureTime", "ExposureTimeAbs", Conversion::Same, genicam::NodeType::Float},
      {"Gain", "GainRaw", Conversion::Same, genicam::NodeType::Integer},
      {"AcquisitionFrameRate", "AcquisitionFramePeriod", Conversion::Reciprocal, genicam::NodeType::Float},
      {"ExposureTimeAbs", "ExposureTimeAbs", Conversion::Same, genicam::NodeType::Float},
      {"Width", "Width", Conversion::Same, genicam::NodeType::Integer},
  };
  for (const Case& c : cases) {
    const CatalogEntry* entry = catalog.find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->feature, c.feature) << c.name;
    EXPECT_EQ(entry->conversion, c.conversion) << c.name;
    EXPECT_EQ(genicam::getNodeType(entry->node), c.type) << c.name;
    // The node takes the name it is offered under, so the node for "ExposureTime" is named
    // ExposureTime, even though the feature it reaches is ExposureTimeAbs.
    EXPECT_EQ(genicam::getNodeName(entry->node), c.name) << c.name;
  }
  // The description comes over from ExposureTimeAbs.
  EXPECT_EQ(genicam::getDescription(catalog.find("ExposureTime")->node), "Exposure, us.");
  // The derived rate gets the unit Hz, which the period's entry does not declare.
  EXPECT_EQ(std::get<genicam::FloatNode>(catalog.find("AcquisitionFrameRate")->node).unit, "Hz");
  // Categories and registers are not parameters; the standard names come last.
  EXPECT_EQ(catalog.find("Root"), nullptr);
  EXPECT_EQ(catalog.find("R1"), nullptr);
  // The standard names are added after the camera's own features.
  EXPECT_EQ(catalog.names().back(), "AcquisitionFrameRate");

  const common::BasicParamNames names = catalog.basicNames();
  EXPECT_EQ(names.expo_time, "ExposureTimeAbs");
  // expo_time names the camera's feature because its values pass through unchanged. The rate must
  // be converted first, so it keeps the standard name.
  EXPECT_EQ(names.frame_rate, "AcquisitionFrameRate");  // converted: written under the rate's name
  EXPECT_EQ(names.width, "Width");
  // The description has no Height feature, so its basic name is empty.
  EXPECT_EQ(names.height, "");
}

TEST(FeatureCatalog, StandardNamesOfTheCameraItselfAreKept) {
  const FeatureCatalog catalog = FeatureCatalog::fromXml(description(kNewerCamera));
  // The camera already has the standard names, so each one reaches its own feature unchanged
  // instead of being mapped to an older one.
  for (const char* name : {"ExposureTime", "Gain", "AcquisitionFrameRate", "GainRaw", "AcquisitionFramePeriod"}) {
    const CatalogEntry* entry = catalog.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->feature, name);
    EXPECT_EQ(entry->conversion, Conversion::Same);
  }
  // Seven names for seven features: no extra standard names are added.
  EXPECT_EQ(catalog.names().size(), 7u);
  EXPECT_EQ(catalog.basicNames().expo_time, "ExposureTime");
  EXPECT_EQ(catalog.basicNames().bin_x, "BinningHorizontal");
}

TEST(FeatureCatalog, PixelFormatCodesNameTheirEntries) {
  const FeatureCatalog catalog = FeatureCatalog::fromXml(description(kOlderCamera));
  // Codes are matched against the Value of each PixelFormat entry in the description.
  EXPECT_EQ(catalog.pixelFormatName(17825799), "Mono16");
  EXPECT_EQ(catalog.pixelFormatName(17301505), "Mono8");
  // A code no entry carries gives nullopt, as does a description with no PixelFormat at all.
  EXPECT_EQ(catalog.pixelFormatName(42), std::nullopt);
  EXPECT_EQ(FeatureCatalog::fromXml(description(kNewerCamera)).pixelFormatName(17301505), std::nullopt);
}

TEST(FeatureCatalog, UnreadableDescriptionsGiveAnEmptyCatalog) {
  // The cases are an empty text, a truncated root tag and a document with the wrong root. Each
  // gives an empty catalog rather than throwing.
  for (const char* text : {"", "<RegisterDescription", "<Other/>"}) {
    const FeatureCatalog catalog = FeatureCatalog::fromXml(text);
    EXPECT_TRUE(catalog.names().empty()) << text;
    EXPECT_EQ(catalog.find("ExposureTime"), nullptr) << text;
  }
}

}  // namespace
}  // namespace vistar::aravis
