// Pixel types: how each DataType is stored, the conversion to FITS byte order, and the
// files being byte for byte those cfitsio's own image and table writes give.

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "fits_test_support.hpp"
#include "recording/big_endian.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

namespace dt = nubra::fnd::datatype;
using vistar::server::FitsEncoding;
using vistar::server::FitsRecorder;

// One row of the type table: the frame type, the BITPIX expected on disk, the BZERO text expected,
// and the DATATYPE keyword value.
struct TypeCase {
  const char* name;
  DataType type;
  int imageType;
  const char* bzero;  // BZERO keyword, "" when there is none
  const char* typeName;
};
// Lets gtest print a parameter by its short name instead of a byte dump.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class StoredPixelType : public ::testing::TestWithParam<TypeCase> {};

// Records one 13x7 frame of each type, then checks BITPIX, axes, BZERO, the DATATYPE keyword and
// the pixels read back.
TEST_P(StoredPixelType, FollowsTheTypeTable) {
  const TypeCase& c = GetParam();
  ScratchDir dir;
  FitsRecorder recorder(recordingConfig("fits", dir.path(), "t.fits"), "cam");
  ASSERT_TRUE(recorder.open());
  // 13 by 7 gives 91 pixels, an odd count.
  const DataFrame frame = makeFrame(c.type, 13, 7, 5, 99);
  ASSERT_TRUE(recorder.recordFrame(frame));
  recorder.close();
  // bytesWritten counts the frame's buffer bytes, 8 per pixel for UInt64, even when the type is
  // stored one byte per element.
  EXPECT_EQ(recorder.bytesWritten(), frame.data.size());

  const std::string path = (dir.path() / "t.fits").string();
  EXPECT_TRUE(fitsverifyClean(path));
  FitsReader file(path);
  EXPECT_EQ(file.imageType(), c.imageType);
  EXPECT_EQ(file.imageSize(), (std::vector<long long>{13, 7}));
  if (*c.bzero) {
    // BZERO is read as a double and printed as an integer, so "32768" matches only an exact
    // offset.
    EXPECT_EQ(std::to_string(static_cast<long long>(file.keyDouble("BZERO"))), c.bzero);
  } else {
    EXPECT_FALSE(file.hasKey("BZERO"));
  }
  EXPECT_EQ(file.keyString("DATATYPE"), c.typeName);
  // The first width x height elements of the buffer, as the type table reads them.
  const StoredType stored = storedType(c.type);
  // For types stored as bytes, only the first 91 bytes of the buffer are read and compared, as the
  // type table reads them.
  const std::vector<std::uint8_t> pixels = file.readPixels(stored.elementType, stored.elementBytes, 1, 13 * 7);
  ASSERT_EQ(pixels.size(), 13u * 7u * stored.elementBytes);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.data.begin()));
}

// UInt16 and UInt32 store as signed images with a BZERO offset; UInt64, ComplexFloat, Unspecified
// and an enum value outside the table store as bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, StoredPixelType,
    ::testing::Values(TypeCase{"Int16", dt::Int16, SHORT_IMG, "", "Int16"},
                      TypeCase{"UInt16", dt::UInt16, SHORT_IMG, "32768", "UInt16"},
                      TypeCase{"Int32", dt::Int32, LONG_IMG, "", "Int32"},
                      TypeCase{"UInt32", dt::UInt32, LONG_IMG, "2147483648", "UInt32"},
                      TypeCase{"Int64", dt::Int64, LONGLONG_IMG, "", "Int64"},
                      TypeCase{"Float", dt::Float, FLOAT_IMG, "", "Float"},
                      TypeCase{"Double", dt::Double, DOUBLE_IMG, "", "Double"},
                      TypeCase{"Byte", dt::Byte, BYTE_IMG, "", "Byte"},
                      TypeCase{"Char", dt::Char, BYTE_IMG, "", "Char"},
                      TypeCase{"Bool", dt::Bool, BYTE_IMG, "", "Bool"},
                      TypeCase{"UInt64AsBytes", dt::UInt64, BYTE_IMG, "", "UInt64"},
                      TypeCase{"ComplexFloatAsBytes", dt::ComplexFloat, BYTE_IMG, "", "ComplexFloat"},
                      TypeCase{"UnspecifiedAsBytes", dt::Unspecified, BYTE_IMG, "", "Unspecified"},
                      TypeCase{"OutsideTheTable", static_cast<DataType>(3), BYTE_IMG, "", "Invalid"}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// Byte-reversal, then the top bit of the first stored byte flipped for the unsigned
// types: stated element by element, independently of the library's vector code.
std::vector<std::uint8_t> expectedFitsBytes(const std::vector<std::uint8_t>& in, std::size_t width, bool flip) {
  // Zero-filled, so any bytes past the last whole element stay 0.
  std::vector<std::uint8_t> out(in.size());
  for (std::size_t at = 0; at + width <= in.size(); at += width) {
    std::reverse_copy(in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + width),
                      out.begin() + static_cast<long>(at));
    // In big-endian order the first byte holds the sign bit; for example a UInt16 0x8001 becomes
    // 80 01, and the flip gives 00 01, which is signed 1 and, plus BZERO 32768, again 32769.
    if (flip) out[at] ^= 0x80;
  }
  return out;
}

// width is the element size in bytes; flip marks the unsigned encodings that subtract the BZERO
// offset.
struct EncodingCase {
  const char* name;
  FitsEncoding encoding;
  std::size_t width;
  bool flip;
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class ByteOrder : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(ByteOrder, MatchesElementByElementConversion) {
  const EncodingCase& c = GetParam();
  // Counts around the vector width, from an odd address.
  for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 16u, 33u, 1000u}) {
    // One extra leading byte lets the input start at storage.data() + 1, an address that is not
    // aligned for 2, 4 or 8 byte elements.
    std::vector<std::uint8_t> storage(count * c.width + 1);
    // i * 37 + 11, truncated to a byte, makes neighboring bytes differ, so a wrong swap order
    // shows.
    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::vector<std::uint8_t> in(storage.begin() + 1, storage.end());
    // The one extra byte, preset to 0xEE, is a guard that must survive the conversion.
    std::vector<std::uint8_t> out(in.size() + 1, 0xEE);
    vistar::server::toFitsByteOrder(storage.data() + 1, out.data(), count, c.encoding);
    const std::vector<std::uint8_t> expected =
        c.width == 1 ? in : expectedFitsBytes(in, c.width, c.flip);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << count << " elements";
    // The zero-element case checks that nothing at all is written.
    EXPECT_EQ(out.back(), 0xEE) << "wrote past " << count << " elements";
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ByteOrder,
                         ::testing::Values(EncodingCase{"Bytes", FitsEncoding::Bytes, 1, false},
                                           EncodingCase{"Swap16", FitsEncoding::Swap16, 2, false},
                                           EncodingCase{"Swap16Offset", FitsEncoding::Swap16Offset, 2, true},
                                           EncodingCase{"Swap32", FitsEncoding::Swap32, 4, false},
                                           EncodingCase{"Swap32Offset", FitsEncoding::Swap32Offset, 4, true},
                                           EncodingCase{"Swap64", FitsEncoding::Swap64, 8, false}),
                         [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// ---- Byte-identical files -------------------------------------------------------

#define CFITSIO(call)                                                              \
  do {                                                                             \
    int* status = &status_;                                                        \
    call;                                                                          \
    if (status_ != 0) ADD_FAILURE() << #call << ": cfitsio status " << status_;    \
  } while (false)

// Writes with cfitsio's own routines what the recorder should have written: images
// through fits_write_img with the type table's element type, the keywords after the
// data with the values found in the recorded file, the table cell by cell.
class ReferenceWriter {
 public:
  // cfitsio refuses to create a file that already exists, and one reference path is reused for
  // every frame in the single-file layout.
  explicit ReferenceWriter(const std::string& path) {
    fs::remove(path);
    CFITSIO(fits_create_file(&file_, path.c_str(), status));
  }
  ~ReferenceWriter() {
    int ignored = 0;
    if (file_ != nullptr) fits_close_file(file_, &ignored);
  }

  // A positive plane count makes a 3-D cube of that many frames; with 0 the image has two axes and
  // sizes[2] is not used.
  void image(const DataFrame& frame, long long planes) {
    long long sizes[3] = {frame.width, frame.height, planes};
    CFITSIO(fits_create_imgll(file_, storedType(frame.data_type).imageType, planes > 0 ? 3 : 2, sizes, status));
  }
  void pixels(const DataFrame& frame, long long first) {
    // fits_write_img takes a non-const pointer, so the frame's const buffer is copied first.
    std::vector<std::uint8_t> copy = frame.data;
    // `first` is the 1-based pixel where this frame starts, which places each cube plane.
    CFITSIO(fits_write_img(file_, storedType(frame.data_type).elementType, first,
                           static_cast<long long>(frame.width) * frame.height, copy.data(), status));
  }
  // Keyword order and comments must match the recorder's, because the resulting files are compared
  // byte by byte.
  void frameKeywords(const DataFrame& frame, const std::string& dateObs, const std::string& camera) {
    const std::string type = nubra::fnd::GetDataTypeStr2(frame.data_type);
    // expo_time is in microseconds; dividing by 1e6 gives the seconds the keyword comment names.
    double exposure = frame.expo_time / 1e6;
    CFITSIO(fits_write_key_str(file_, "DATE-OBS", dateObs.c_str(), "Frame received (UTC)", status));
    CFITSIO(fits_write_key_str(file_, "CAMERA", camera.c_str(), "Camera name", status));
    CFITSIO(fits_write_key_lng(file_, "FRAMEID", frame.frame_id, "Frame sequence number", status));
    CFITSIO(fits_write_key_str(file_, "DATATYPE", type.c_str(), "Pixel data type", status));
    // A negative decimals argument asks cfitsio for a general format with 15 significant digits
    // instead of a fixed number of decimals.
    CFITSIO(fits_write_key_dbl(file_, "EXPTIME", exposure, -15, "Exposure time (s)", status));
  }
  void cubeKeywords(const std::string& dateObs, const std::string& dateEnd, const std::string& camera,
                    long long frames, double firstExposureUs) {
    double exposure = firstExposureUs / 1e6;
    CFITSIO(fits_write_key_str(file_, "DATE-OBS", dateObs.c_str(), "First frame received (UTC)", status));
    CFITSIO(fits_write_key_str(file_, "CAMERA", camera.c_str(), "Camera name", status));
    CFITSIO(fits_write_key_lng(file_, "NFRAMES", frames, "Number of frames in cube", status));
    CFITSIO(fits_write_key_str(file_, "DATE-END", dateEnd.c_str(), "Last frame received (UTC)", status));
    CFITSIO(fits_write_key_dbl(file_, "EXPTIME", exposure, -15, "Exposure time (s)", status));
  }
  // The rows as the recorded file holds them.
  void timestampTable(FitsReader& recorded) {
    const char* names[] = {"FRAME_ID", "CAMERA_TS", "DATE_OBS", "MJD_OBS", "UNIX_TIME", "EXPTIME"};
    const char* forms[] = {"1K", "1K", "23A", "1D", "1D", "1D"};
    const char* units[] = {"", "ns", "", "d", "s", "us"};
    // The table starts with 0 rows; rows are added as fits_write_col writes past the end.
    CFITSIO(fits_create_tbl(file_, BINARY_TBL, 0, 6, const_cast<char**>(names), const_cast<char**>(forms),
                            const_cast<char**>(units), "TIMESTAMPS", status));
    // Values are copied from the recorded table, so identity checks the table's layout and
    // headers, not how the recorder computed them.
    auto ids = recorded.columnLongs(1);
    auto camera_times = recorded.columnLongs(2);
    auto dates = recorded.columnStrings(3, 23);
    auto mjds = recorded.columnDoubles(4);
    auto unix_times = recorded.columnDoubles(5);
    auto exposures = recorded.columnDoubles(6);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const long long row = static_cast<long long>(i) + 1;
      // TSTRING writes need a char**, so each row passes the address of a pointer to its string.
      char* date = dates[i].data();
      CFITSIO(fits_write_col(file_, TLONGLONG, 1, row, 1, 1, &ids[i], status));
      CFITSIO(fits_write_col(file_, TLONGLONG, 2, row, 1, 1, &camera_times[i], status));
      CFITSIO(fits_write_col(file_, TSTRING, 3, row, 1, 1, &date, status));
      CFITSIO(fits_write_col(file_, TDOUBLE, 4, row, 1, 1, &mjds[i], status));
      CFITSIO(fits_write_col(file_, TDOUBLE, 5, row, 1, 1, &unix_times[i], status));
      CFITSIO(fits_write_col(file_, TDOUBLE, 6, row, 1, 1, &exposures[i], status));
    }
  }
  // Closing flushes the reference file before it is compared; nulling the handle keeps the
  // destructor from closing it a second time.
  void close() {
    CFITSIO(fits_close_file(file_, status));
    file_ = nullptr;
  }

 private:
  fitsfile* file_ = nullptr;
  // Shared by every CFITSIO call, so once nonzero it stays set: cfitsio routines return at once on
  // a nonzero input status, and each later call reports the same code.
  int status_ = 0;
};

// DATE-OBS is stamped when the recorder receives a frame, so the reference copies it from the
// recorded HDU instead of predicting it.
std::string dateObsOf(const std::string& path, int hdu) {
  FitsReader file(path);
  file.moveTo(hdu);
  return file.keyString("DATE-OBS");
}

void expectSameBytes(const std::string& recorded, const std::string& reference) {
  const std::vector<std::uint8_t> a = fileBytes(recorded);
  const std::vector<std::uint8_t> b = fileBytes(reference);
  // ASSERT stops here when sizes differ, so std::mismatch below never runs past the end of b.
  ASSERT_EQ(a.size(), b.size()) << recorded;
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  // The reported offset is the first differing byte, counted from the start of the file.
  EXPECT_TRUE(mismatch.first == a.end()) << recorded << " differs from cfitsio's own file at byte "
                                         << (mismatch.first - a.begin());
}

struct IdentityCase {
  std::string name;
  const char* format;
  DataType type;
};
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

// References are written to a second scratch folder so they never sit in the recording directory.
class SameFileAsCfitsio : public ::testing::TestWithParam<IdentityCase> {
 protected:
  ScratchDir dir;
  ScratchDir references;
};

// Frames larger than the conversion block, with an odd number of pixels.
constexpr int kWidth = 1031;
// 1031 x 523 = 539213 pixels, an odd count.
constexpr int kHeight = 523;

TEST_P(SameFileAsCfitsio, ForEveryLayout) {
  const IdentityCase& c = GetParam();
  RecordingConfig config = recordingConfig(c.format, dir.path(), "r_${frame_id}.fits");
  // The cube layout then adds a TIMESTAMPS binary table as HDU 2, which the reference rebuilds
  // from the recorded one.
  config.cube_timestamp_table = true;
  FitsRecorder recorder(config, "camera one");
  ASSERT_TRUE(recorder.open());
  const std::vector<DataFrame> frames = {makeFrame(c.type, kWidth, kHeight, 1, 1),
                                         makeFrame(c.type, kWidth, kHeight, 2, 2),
                                         makeFrame(c.type, kWidth, kHeight, 3, 3)};
  for (const DataFrame& frame : frames) ASSERT_TRUE(recorder.recordFrame(frame));
  recorder.close();
  // The written files are in recording order, so files[i] belongs to frames[i] in the single-file
  // layout.
  const std::vector<std::string> files = recorder.getWrittenFiles();
  const std::string reference = (references.path() / "reference.fits").string();
  const std::string format = c.format;
  const long long npix = static_cast<long long>(kWidth) * kHeight;

  // Single layout: one file per frame, each compared with a reference written fresh at the same
  // path.
  if (format == "fits") {
    ASSERT_EQ(files.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ReferenceWriter writer(reference);
      writer.image(frames[i], 0);
      writer.pixels(frames[i], 1);
      writer.frameKeywords(frames[i], dateObsOf(files[i], 1), "camera one");
      writer.close();
      expectSameBytes(files[i], reference);
    }
  } else if (format == "fits:mef") {
    ASSERT_EQ(files.size(), 1u);
    ReferenceWriter writer(reference);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      writer.image(frames[i], 0);
      writer.pixels(frames[i], 1);
      writer.frameKeywords(frames[i], dateObsOf(files[0], static_cast<int>(i) + 1), "camera one");
    }
    writer.close();
    expectSameBytes(files[0], reference);
  } else {
    ASSERT_EQ(files.size(), 1u);
    ReferenceWriter writer(reference);
    writer.image(frames[0], static_cast<long long>(frames.size()));
    // Frame i starts at pixel 1 + i * npix; for example the third frame starts at 1 + 2 * 539213 =
    // 1078427.
    for (std::size_t i = 0; i < frames.size(); ++i) writer.pixels(frames[i], 1 + static_cast<long long>(i) * npix);
    FitsReader recorded(files[0]);
    // The cube keywords follow all pixel writes, with DATE-OBS and DATE-END taken from the
    // recorded primary header.
    writer.cubeKeywords(recorded.keyString("DATE-OBS"), recorded.keyString("DATE-END"), "camera one",
                        static_cast<long long>(frames.size()), frames[0].expo_time);
    // Selects the recorded table before its columns are read; columnLongs and the others size
    // themselves from the current HDU.
    recorded.moveTo(2);
    writer.timestampTable(recorded);
    writer.close();
    expectSameBytes(files[0], reference);
  }
}

// Every combination of three layouts and nine types, 27 cases named by layout then type, such as
// "MefUInt16".
std::vector<IdentityCase> identityCases() {
  const std::pair<const char*, DataType> types[] = {
      {"Int16", dt::Int16}, {"UInt16", dt::UInt16}, {"Int32", dt::Int32},   {"UInt32", dt::UInt32}, {"Int64", dt::Int64},
      {"Float", dt::Float}, {"Double", dt::Double}, {"Byte", dt::Byte}, {"UInt64", dt::UInt64}};
  const std::pair<const char*, const char*> formats[] = {{"Single", "fits"}, {"Mef", "fits:mef"}, {"Cube", "fits:cube"}};
  std::vector<IdentityCase> cases;
  for (const auto& [format_name, format] : formats) {
    for (const auto& [type_name, type] : types) cases.push_back({std::string(format_name) + type_name, format, type});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndTypes, SameFileAsCfitsio, ::testing::ValuesIn(identityCases()),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vistar::test
