/*
 * Checks the emulator camera's features outside acquisition: its default and configured sensor
 * sizes and the scanned list of seventeen features with their types, units, limits and entries. It
 * also covers how writes convert ints, doubles, floats, bools and text to each feature's type, the
 * errors for refused writes, and limits that follow the width and binning. The remaining tests
 * cover the need for a connection, the checking of adapter properties, reset, the temperature, and
 * the GenICam XML document the camera exports. Tests use the fixture's load, connected and write
 * helpers and its camera_. errorOf turns a thrown exception into its message, so a test can search
 * the text.
 */
#include <cstring>
#include <thread>

#include "emulator_fixture.hpp"
#include "vistar/genicam/xml_parser.hpp"

using vistar::common::FrameInfo;
using vistar::common::Parameter;
using vistar::common::ParameterValue;
using vistar::test::EmulatorTest;
namespace dt = nubra::fnd::datatype;

namespace {

// Returns the what() text of any std::exception the call throws, or an empty string if it returns
// normally; exceptions of other types pass through.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Reads pixel (x, y) of type T from a row-major frame whose rows are info.width pixels; memcpy
// avoids needing the buffer to be aligned for T.
template <typename T>
T pixelAt(const std::vector<unsigned char>& buffer, const FrameInfo& info, int x, int y) {
  T value;
  std::memcpy(&value, buffer.data() + (static_cast<std::size_t>(y) * info.width + x) * sizeof(T), sizeof(T));
  return value;
}

}  // namespace

// ------------------------------------------------------------- features

TEST_F(EmulatorTest, DefaultSensorIs2048SquareMono16) {
  // Empty properties give the default 2048 by 2048 sensor, whose payload is 2048 × 2048 × 2 =
  // 8388608 bytes. expo_time is 0.01, so the basic params give the exposure in seconds, while the
  // ExposureTime feature holds 10000 µs.
  vistar::common::CameraAdapter& camera = connected({});
  EXPECT_EQ(camera.getProtocol(), "Emulator");
  const vistar::common::BasicParams basic = camera.getBasicParams();
  EXPECT_EQ(basic.sensor_width, 2048u);
  EXPECT_EQ(basic.sensor_height, 2048u);
  EXPECT_EQ(basic.width, 2048);
  EXPECT_EQ(basic.height, 2048);
  EXPECT_EQ(basic.bin_x, 1);
  EXPECT_DOUBLE_EQ(basic.expo_time, 0.01);
  EXPECT_DOUBLE_EQ(basic.frame_rate, 10.0);
  EXPECT_EQ(basic.bytes_per_pixel, 2);
  EXPECT_EQ(basic.payload_size, 2048u * 2048u * 2u);
  EXPECT_EQ(basic.names.expo_time, "ExposureTime");
  EXPECT_EQ(basic.names.frame_rate, "AcquisitionFrameRate");
  EXPECT_EQ(basic.names.width, "Width");
  EXPECT_EQ(basic.names.offset_y, "OffsetY");
  EXPECT_EQ(basic.names.bin_x, "BinningHorizontal");
  EXPECT_EQ(basic.names.bin_y, "BinningVertical");
  EXPECT_EQ(camera.readParameter("PixelFormat").GetValue<std::string>(), "Mono16");
}

TEST_F(EmulatorTest, SensorPropertiesChangeTheSensor) {
  // With the fixture's default properties the sensor is 256 by 192, and the region of interest
  // starts at the full sensor.
  vistar::common::CameraAdapter& camera = connected();
  EXPECT_EQ(camera.readParameter("SensorWidth").GetValue<int>(), 256);
  EXPECT_EQ(camera.readParameter("SensorHeight").GetValue<int>(), 192);
  EXPECT_EQ(camera.readParameter("Width").GetValue<int>(), 256);
  EXPECT_EQ(camera.readParameter("Height").GetValue<int>(), 192);
}

// One expected row of the scan output; writable separates settings from read-only status features.
struct FeatureSpec {
  const char* name;
  nubra::fnd::DataType type;
  const char* unit;
  bool writable;
};

TEST_F(EmulatorTest, ScanListsEveryFeatureWithMetadata) {
  // Order matters: scan must return the features in exactly this order, and later checks index
  // into it at 8 for PixelFormat, 10 for TestPattern and 13 for DeviceModelName.
  const std::vector<FeatureSpec> expected = {
      {"ExposureTime", dt::Float, "us", true},      {"AcquisitionFrameRate", dt::Float, "Hz", true},
      {"Width", dt::Int32, "px", true},             {"Height", dt::Int32, "px", true},
      {"OffsetX", dt::Int32, "px", true},           {"OffsetY", dt::Int32, "px", true},
      {"BinningHorizontal", dt::Int32, "", true},   {"BinningVertical", dt::Int32, "", true},
      {"PixelFormat", dt::String, "", true},        {"Gain", dt::Float, "dB", true},
      {"TestPattern", dt::String, "", true},        {"SensorWidth", dt::Int32, "px", false},
      {"SensorHeight", dt::Int32, "px", false},     {"DeviceModelName", dt::String, "", false},
      {"DeviceTemperature", dt::Float, "C", false}, {"ChunkExposureTime", dt::Float, "us", false},
      {"EventFrameCount", dt::Int32, "", false}};
  const std::vector<Parameter> scanned = connected().scan();
  ASSERT_EQ(scanned.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Parameter& p = scanned[i];
    const auto& meta = p.GetMetadata();
    EXPECT_EQ(p.GetName(), expected[i].name);
    EXPECT_EQ(p.GetType(), expected[i].type) << p.GetName();
    EXPECT_EQ(meta.camera_name, expected[i].name);
    EXPECT_EQ(meta.unit, expected[i].unit) << p.GetName();
    EXPECT_TRUE(meta.readable);
    EXPECT_EQ(meta.writable, expected[i].writable) << p.GetName();
    EXPECT_FALSE(meta.description.empty()) << p.GetName();
    // Every value holds the alternative its DataType promises.
    const std::size_t expected_alternative = p.GetType() == dt::Int32 ? 0 : p.GetType() == dt::Float ? 1 : 3;
    EXPECT_EQ(p.value.index(), expected_alternative) << p.GetName();
    // Numeric features carry both a min and a max; string features carry neither.
    EXPECT_EQ(meta.min.has_value() && meta.max.has_value(), p.GetType() != dt::String) << p.GetName();
  }
  EXPECT_EQ(scanned[8].GetMetadata().allowed, (std::vector<std::string>{"Mono8", "Mono16", "Mono32", "Float"}));
  EXPECT_EQ(scanned[10].GetMetadata().allowed, (std::vector<std::string>{"StarField", "Gradient", "Noise"}));
  EXPECT_EQ(scanned[13].GetValue<std::string>(), "Vistar Emulator");
  // connect also returns the feature list, with as many entries as scan.
  EXPECT_EQ(connected().connect().size(), expected.size());
}

TEST_F(EmulatorTest, ReadOnlyFeaturesRefuseWritesWithAccessDenied) {
  connected();
  for (const char* name : {"SensorWidth", "SensorHeight", "DeviceModelName", "DeviceTemperature",
                           "ChunkExposureTime", "EventFrameCount"}) {
    // Even a well-formed value must be refused, with an error that names access-denied rather than
    // a range or type problem.
    const std::string error = errorOf([&] { write(name, 1); });
    EXPECT_NE(error.find("access-denied"), std::string::npos) << name << ": " << error;
  }
  EXPECT_EQ(camera_->readParameter("SensorWidth").GetValue<int>(), 256);
}

// read_back is the value and alternative expected afterwards: float features read as float,
// integers as int, and enumerations as their entry name.
struct WriteCase {
  const char* label;
  const char* feature;
  ParameterValue written;
  ParameterValue read_back;
};

class EmulatorWrite : public EmulatorTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(EmulatorWrite, AcceptsEveryFormOfValue) {
  const WriteCase& c = GetParam();
  connected();
  write(c.feature, c.written);
  EXPECT_EQ(camera_->readParameter(c.feature).value, c.read_back);
}

// Text is trimmed and may use exponent form, so '1e2' gives Width 100. An enumeration takes an
// entry name or a zero-based index, so 2 picks Mono32 from Mono8, Mono16, Mono32, Float, and '1'
// picks Gradient.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorWrite,
    testing::Values(WriteCase{"FloatFromInt", "ExposureTime", 5000, 5000.0f},
                    WriteCase{"FloatFromDouble", "ExposureTime", 2500.5, 2500.5f},
                    WriteCase{"FloatFromFloat", "Gain", 6.5f, 6.5f},
                    WriteCase{"FloatFromText", "AcquisitionFrameRate", std::string(" 25.5 "), 25.5f},
                    WriteCase{"FrameRateZeroIsUnlimited", "AcquisitionFrameRate", 0, 0.0f},
                    WriteCase{"IntegerFromInt", "Width", 128, 128},
                    WriteCase{"IntegerFromWholeDouble", "Height", 64.0, 64},
                    WriteCase{"IntegerFromText", "OffsetX", std::string("0"), 0},
                    WriteCase{"IntegerFromExponentText", "Width", std::string("1e2"), 100},
                    WriteCase{"EnumFromName", "PixelFormat", std::string("Mono8"), std::string("Mono8")},
                    WriteCase{"EnumFromIndex", "PixelFormat", 2, std::string("Mono32")},
                    WriteCase{"EnumFromIndexText", "TestPattern", std::string("1"), std::string("Gradient")},
                    WriteCase{"EnumFromNameWithBlanks", "TestPattern", std::string(" Noise"), std::string("Noise")}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

struct BadWriteCase {
  const char* label;
  const char* feature;
  ParameterValue written;
  const char* error_part;
};

class EmulatorBadWrite : public EmulatorTest, public testing::WithParamInterface<BadWriteCase> {};

// The first 11 scanned features are the writable ones, ExposureTime through TestPattern, and none
// may change after a refused write. The error must not be access-denied, since these features are
// writable.
TEST_P(EmulatorBadWrite, IsRefusedWithAClearErrorAndChangesNothing) {
  const BadWriteCase& c = GetParam();
  connected();
  const std::vector<Parameter> before = camera_->scan();
  const std::string error = errorOf([&] { write(c.feature, c.written); });
  EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  EXPECT_EQ(error.find("access-denied"), std::string::npos);
  const std::vector<Parameter> after = camera_->scan();
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(after[i].value, before[i].value) << after[i].GetName();
}

// Text must be a whole decimal number, so a trailing word, hex or a second point is refused, as is
// a bool. Width's range [1, 256] follows the 256 sensor, and index 3 falls past TestPattern's
// three entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmulatorBadWrite,
    testing::Values(BadWriteCase{"FractionForInteger", "Width", 12.5, "Width: 12.5 is not a whole number"},
                    BadWriteCase{"WordForNumber", "ExposureTime", std::string("long"), "ExposureTime: 'long' is not a number"},
                    BadWriteCase{"BoolForNumber", "Gain", true, "Gain: true is not a number"},
                    BadWriteCase{"EmptyText", "Gain", std::string(""), "is not a number"},
                    BadWriteCase{"TrailingText", "Gain", std::string("12abc"), "Gain: '12abc' is not a number"},
                    BadWriteCase{"HexText", "Gain", std::string("0x10"), "Gain: '0x10' is not a number"},
                    BadWriteCase{"TwoPoints", "Gain", std::string("12.5.7"), "Gain: '12.5.7' is not a number"},
                    BadWriteCase{"BelowMinimum", "ExposureTime", -5, "ExposureTime: -5 is out of range [10, 60000000]"},
                    BadWriteCase{"WiderThanSensor", "Width", 257, "Width: 257 is out of range [1, 256]"},
                    BadWriteCase{"BinningTooLarge", "BinningVertical", 5, "out of range [1, 4]"},
                    BadWriteCase{"UnknownEntry", "PixelFormat", std::string("Mono12"),
                                 "PixelFormat: 'Mono12' is not one of Mono8, Mono16, Mono32, Float"},
                    BadWriteCase{"EntryIndexOutOfRange", "TestPattern", 3, "is not one of"},
                    BadWriteCase{"UnknownFeature", "Brightness", 1, "Unknown parameter 'Brightness'"}),
    [](const testing::TestParamInfo<BadWriteCase>& info) { return std::string(info.param.label); });

// OffsetX may reach the sensor width minus Width, 256 − 200 = 56, so 57 is refused. Once OffsetX
// is 56, Width's max drops to 256 − 56 = 200, and the metadata's max reports that limit.
TEST_F(EmulatorTest, OffsetLimitsFollowTheWidth) {
  connected();
  write("Width", 200);
  EXPECT_NE(errorOf([&] { write("OffsetX", 57); }).find("out of range [0, 56]"), std::string::npos);
  write("OffsetX", 56);
  EXPECT_NE(errorOf([&] { write("Width", 201); }).find("out of range [1, 200]"), std::string::npos);
  const Parameter width = camera_->readParameter("Width");
  EXPECT_EQ(*width.GetMetadata().max, 200.0);
}

// Width and OffsetX read in binned pixels: 200 and 40 read as 100 and 20 under binning 2, and as
// 50 wide under 4. Going back to binning 1 restores 200 and 40 unchanged.
TEST_F(EmulatorTest, BinningScalesTheRegionOfInterest) {
  connected();
  write("OffsetX", 0);
  write("Width", 200);
  write("OffsetX", 40);
  write("BinningHorizontal", 2);
  EXPECT_EQ(camera_->readParameter("Width").GetValue<int>(), 100);
  EXPECT_EQ(camera_->readParameter("OffsetX").GetValue<int>(), 20);
  write("BinningHorizontal", 4);
  EXPECT_EQ(camera_->readParameter("Width").GetValue<int>(), 50);
  write("BinningHorizontal", 1);
  EXPECT_EQ(camera_->readParameter("Width").GetValue<int>(), 200);
  EXPECT_EQ(camera_->readParameter("OffsetX").GetValue<int>(), 40);
}

// Without a connection, reads, writes and starting acquisition throw an error naming 'not
// connected', while receive only returns false.
TEST_F(EmulatorTest, OperationsNeedAConnection) {
  load();
  EXPECT_FALSE(camera_->isConnected());
  EXPECT_NE(errorOf([&] { camera_->readParameter("Width"); }).find("not connected"), std::string::npos);
  EXPECT_NE(errorOf([&] { write("Width", 1); }).find("not connected"), std::string::npos);
  EXPECT_NE(errorOf([&] { camera_->startAcquisition(std::nullopt); }).find("not connected"), std::string::npos);
  std::vector<unsigned char> buffer(1024);
  FrameInfo info;
  EXPECT_FALSE(receive(info, buffer, 3));
  EXPECT_EQ(camera_->getBasicParams().width, 256);  // values are known all the same
}

// A property must parse as a number and fall within its range, for example sensor_height within
// [16, 8192]. An unknown key only logs a warning and is ignored, and no warning is logged for
// 'profile'.
TEST_F(EmulatorTest, PropertiesAreChecked) {
  EXPECT_NE(errorOf([&] { load({{"sensor_width", std::string("huge")}}); }).find("sensor_width: 'huge' is not a number"),
            std::string::npos);
  EXPECT_NE(errorOf([&] { load({{"sensor_height", 8}}); }).find("sensor_height: 8 is out of range [16, 8192]"),
            std::string::npos);
  load({{"exposure_boost", std::string("1")}, {"profile", std::string("night")}});
  EXPECT_TRUE(log_->contains("Emulator: unknown adapter property 'exposure_boost' ignored"));
  EXPECT_FALSE(log_->contains("'profile'"));
}

TEST_F(EmulatorTest, ResetRestoresPowerUpValues) {
  connected();
  write("Width", 10);
  write("PixelFormat", std::string("Float"));
  // reset must return every written feature to its power-up value, here Width 256 and Mono16.
  camera_->reset();
  EXPECT_EQ(camera_->readParameter("Width").GetValue<int>(), 256);
  EXPECT_EQ(camera_->readParameter("PixelFormat").GetValue<std::string>(), "Mono16");
}

TEST_F(EmulatorTest, TemperatureStaysPlausible) {
  connected();
  const float temperature = camera_->readParameter("DeviceTemperature").GetValue<float>();
  EXPECT_GT(temperature, 20.0f);
  EXPECT_LT(temperature, 30.0f);
}

TEST_F(EmulatorTest, NativeDocumentIsTheGenicamDescriptionOfTheFeatures) {
  connected();
  // These writes must show up in the exported document, so it reflects the current values and not
  // the defaults.
  write("PixelFormat", std::string("Mono32"));
  write("Width", 100);
  const vistar::common::NativeParameterDocument document = camera_->getNativeParameterDocument();
  EXPECT_EQ(document.extension, ".xml");
  const vistar::genicam::NodeMap nodes = vistar::genicam::XmlParser::parse(document.content);
  ASSERT_EQ(nodes.size(), 18u);  // 17 features and the Root category

  const auto& exposure = std::get<vistar::genicam::FloatNode>(nodes.at("ExposureTime"));
  EXPECT_DOUBLE_EQ(exposure.value, 10000.0);
  EXPECT_DOUBLE_EQ(exposure.min, 10.0);
  // The same limits as in the write errors, 10 µs to 60000000 µs.
  EXPECT_DOUBLE_EQ(exposure.max, 60.0e6);
  EXPECT_EQ(exposure.unit, "us");
  EXPECT_EQ(exposure.description, "Exposure time of each frame");

  const auto& width = std::get<vistar::genicam::IntegerNode>(nodes.at("Width"));
  EXPECT_EQ(width.value, 100);
  EXPECT_EQ(width.min, 1);
  EXPECT_EQ(width.max, 256);
  EXPECT_EQ(width.unit, "px");

  const auto& format = std::get<vistar::genicam::EnumerationNode>(nodes.at("PixelFormat"));
  EXPECT_EQ(format.entries, (std::vector<std::string>{"Mono8", "Mono16", "Mono32", "Float"}));
  EXPECT_EQ(format.value, "Mono32");

  const auto& model = std::get<vistar::genicam::StringNode>(nodes.at("DeviceModelName"));
  EXPECT_EQ(model.value, "Vistar Emulator");

  // The Root category lists all 17 features in the order scan returns them.
  const auto& root = std::get<vistar::genicam::CategoryNode>(nodes.at("Root"));
  EXPECT_EQ(root.features.size(), 17u);
  EXPECT_EQ(root.features.front(), "ExposureTime");
}
