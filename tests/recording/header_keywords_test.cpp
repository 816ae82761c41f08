// Header keywords besides the recorder's own: the operator's (configuration and start
// request) checked against the rules, and, with the camera's, written into every image
// header of each layout, read back by cfitsio, fitsverify and astropy.

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fits_test_support.hpp"
#include "process.hpp"
#include "recording/recording_json.hpp"
#include "recording/recording_request.hpp"
#include "test_paths.hpp"
#include "vistar/server/config_loader.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

namespace dt = nubra::fnd::datatype;
using server::FitsRecorder;
using server::HeaderKeywords;
using server::KeywordMap;
using server::KeywordValue;

// Wraps the literal in a std::string before building the KeywordValue, so that the test's values
// are stored as text keywords.
KeywordValue text(const char* value) { return KeywordValue(std::string(value)); }

// The refusal of a start request carrying `keywords`; "" when it is accepted.
std::string requestRefusal(const std::string& keywords) {
  // Sends the keywords inside a minimal start request, {"keywords":<keywords>}, against a default
  // configuration. Only std::invalid_argument counts as a refusal; any other exception escapes and
  // fails the test.
  try {
    server::recordingRequestConfig(RecordingConfig{}, R"({"keywords":)" + keywords + "}");
    return "";
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
}

struct KeywordCase {
  std::string keywords;  // the request's "keywords" object
  std::string refusal;   // "" when accepted
};

class KeywordRules : public testing::TestWithParam<KeywordCase> {};

// On a mismatch, the offending keywords object is printed next to the two messages.
TEST_P(KeywordRules, RequestIsAcceptedOrRefusedWithItsReason) {
  EXPECT_EQ(requestRefusal(GetParam().keywords), GetParam().refusal) << GetParam().keywords;
}

// Sixty-eight characters is the longest text the rules accept, so this string anchors the length
// cases. Alone it passes. With one more character, 69 in all, it is refused. A quote counts twice,
// so a quote followed by 66 x is 2 + 66 = 68 and passes, while a quote followed by 67 x is 69 and
// is refused.
const std::string k68(68, 'x');

// Each case gives the expected refusal message word for word, and the first failing keyword names
// itself. The second case shows that names which only begin like structural ones (NAXISA, a bare
// TTYPE, ENDX) pass. The structural rule therefore matches exact names and their numbered forms
// only.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordRules,
    testing::Values(
        KeywordCase{R"({"OBJECT":"M31","EQUINOX":2000,"AIRMASS":1.25,"FLAT":false,"X-1_B":""})", ""},
        KeywordCase{R"({"NAXISA":1,"TTYPE":"x","ENDX":1})", ""},  // only the exact names and NAXISn, TTYPEn...
        KeywordCase{R"({"":"x"})", "Invalid keyword '': a name has 1 to 8 characters"},
        KeywordCase{R"({"OBSERVERS":"x"})", "Invalid keyword 'OBSERVERS': a name has 1 to 8 characters"},
        KeywordCase{R"({"object":"M31"})",
                    "Invalid keyword 'object': a name has only the characters A-Z, 0-9, '-' and '_'"},
        KeywordCase{R"({"OB JECT":"M31"})",
                    "Invalid keyword 'OB JECT': a name has only the characters A-Z, 0-9, '-' and '_'"},
        KeywordCase{R"({"SIMPLE":true})", "Invalid keyword 'SIMPLE': the name describes the file's structure"},
        KeywordCase{R"({"NAXIS":2})", "Invalid keyword 'NAXIS': the name describes the file's structure"},
        KeywordCase{R"({"NAXIS3":2})", "Invalid keyword 'NAXIS3': the name describes the file's structure"},
        KeywordCase{R"({"TFORM12":"1K"})", "Invalid keyword 'TFORM12': the name describes the file's structure"},
        KeywordCase{R"({"END":1})", "Invalid keyword 'END': the name describes the file's structure"},
        KeywordCase{R"({"CHECKSUM":"x"})", "Invalid keyword 'CHECKSUM': the name describes the file's structure"},
        KeywordCase{R"({"BLANK":0})", "Invalid keyword 'BLANK': the name describes the file's structure"},
        KeywordCase{R"({"COMMENT":"clouds"})",
                    "Invalid keyword 'COMMENT': the name is a commentary or continuation keyword, which carries no "
                    "value"},
        KeywordCase{R"({"CONTINUE":"x"})",
                    "Invalid keyword 'CONTINUE': the name is a commentary or continuation keyword, which carries no "
                    "value"},
        KeywordCase{R"({"DATE-OBS":"2026-01-01"})",
                    "Invalid keyword 'DATE-OBS': the recorder writes this keyword itself"},
        KeywordCase{R"({"NFRAMES":3})", "Invalid keyword 'NFRAMES': the recorder writes this keyword itself"},
        KeywordCase{R"({"GAIN":2})", "Invalid keyword 'GAIN': the recorder writes this keyword itself"},
        KeywordCase{R"({"CCD-TEMP":-10.5})", "Invalid keyword 'CCD-TEMP': the recorder writes this keyword itself"},
        KeywordCase{R"({"INSTRUME":"x"})", "Invalid keyword 'INSTRUME': the recorder writes this keyword itself"},
        KeywordCase{R"({"OBSERVER":"Ren\u00e9e"})",
                    "Invalid keyword 'OBSERVER': a text has only printable ASCII characters"},
        KeywordCase{R"({"NOTE":"a\tb"})", "Invalid keyword 'NOTE': a text has only printable ASCII characters"},
        KeywordCase{R"({"NOTE":")" + k68 + R"("})", ""},
        KeywordCase{R"({"NOTE":"x)" + k68 + R"("})",
                    "Invalid keyword 'NOTE': a text has at most 68 characters (a quote counts twice)"},
        KeywordCase{R"({"NOTE":"')" + k68.substr(2) + R"("})", ""},
        KeywordCase{R"({"NOTE":"')" + k68.substr(1) + R"("})",
                    "Invalid keyword 'NOTE': a text has at most 68 characters (a quote counts twice)"},
        KeywordCase{R"({"BIG":1e999})", "Invalid keyword 'BIG': the number is out of range"},
        KeywordCase{R"({"OBJECT":null})", "Invalid keyword 'OBJECT': a value is a text, a number, true or false"},
        KeywordCase{R"({"OBJECT":["M31"]})", "Invalid keyword 'OBJECT': a value is a text, a number, true or false"},
        KeywordCase{R"({"OBJECT":{"a":1}})", "Invalid keyword 'OBJECT': a value is a text, a number, true or false"}));

// Request entries override configured entries of the same name, and configured names the request
// omits (TELESCOP) survive. BIGNUM is 9007199254740993, which is 2^53 + 1 and cannot be held
// exactly by a double, so it only compares equal if the request's integers are kept as int64.
// AIRMASS 1.0 stays a double, and "42" stays a text.
TEST(KeywordRequests, RequestEntriesReplaceConfiguredOnesByNameAndKeepTheirKinds) {
  RecordingConfig configured;
  configured.keywords = {{"TELESCOP", text("C14")}, {"OBSERVER", text("site")}};
  const RecordingConfig session = server::recordingRequestConfig(
      configured,
      R"({"keywords":{"OBSERVER":"Ann","EQUINOX":2000,"BIGNUM":9007199254740993,"AIRMASS":1.0,"FLAT":true,"ID":"42"}})");
  const KeywordMap expected = {{"TELESCOP", text("C14")},
                               {"OBSERVER", text("Ann")},
                               {"EQUINOX", KeywordValue(std::int64_t{2000})},
                               {"BIGNUM", KeywordValue(std::int64_t{9007199254740993})},
                               {"AIRMASS", KeywordValue(1.0)},
                               {"FLAT", KeywordValue(true)},
                               {"ID", text("42")}};
  EXPECT_EQ(session.keywords, expected);
  // A request with no "keywords" member at all leaves the configured map untouched rather than
  // emptying it.
  EXPECT_EQ(server::recordingRequestConfig(configured, R"({"nb_of_frames":3})").keywords, configured.keywords)
      << "a request without keywords keeps the configured ones";
}

// The expected output lists names in alphabetical order, whatever order they were inserted in.
// ROUND is written as 3.0, with its fraction, so a client reading it back gets a float and not an
// integer. Double quotes inside a text are escaped, and the apostrophe is written as it is.
TEST(KeywordRequests, ConfigAnswerShowsEachKindSoThatItReadsBackAsTheSameKind) {
  RecordingConfig recording;
  recording.keywords = {{"OBSERVER", text("A \"B\" O'Neil")}, {"EQUINOX", KeywordValue(std::int64_t{2000})},
                        {"ROUND", KeywordValue(3.0)},            {"SEEING", KeywordValue(1.5)},
                        {"FLAT", KeywordValue(false)}};
  EXPECT_EQ(server::keywordsJson(recording.keywords),
            R"({"EQUINOX":2000,"FLAT":false,"OBSERVER":"A \"B\" O'Neil","ROUND":3.0,"SEEING":1.5})");
  EXPECT_EQ(server::keywordsJson({}), "{}");
}

// ---- The configuration ---------------------------------------------------------------

class KeywordConfiguration : public testing::Test {
 protected:
  // Writes a YAML file whose recording.keywords block is the caller's lines. Those lines must be
  // indented deeper than "keywords:" to belong to it, hence the four spaces in every caller.
  server::ServerConfig load(const std::string& keywords) {
    const fs::path file = dir.path() / "keywords.yaml";
    std::ofstream(file) << "recording:\n  keywords:\n" << keywords;
    return server::loadConfig(file.string(), false, "");
  }
  // Only std::runtime_error counts as a load refusal. A successful load returns "".
  std::string loadRefusal(const std::string& keywords) {
    try {
      load(keywords);
      return "";
    } catch (const std::runtime_error& error) {
      return error.what();
    }
  }
  ScratchDir dir;
};

// Shows how plain YAML scalars are typed. 2000 and 99999999999 (beyond 32 bits) both become int64,
// 1e3 becomes the double 1000.0, and false becomes a bool. Y stays a text and is not read as a
// boolean. Quoting forces a text even for digits, as with '42'.
TEST_F(KeywordConfiguration, PlainScalarsKeepTheirKindsAndQuotedOnesAreTexts) {
  const server::ServerConfig config = load(
      "    TELESCOP: C14 Edge\n"
      "    EQUINOX: 2000\n"
      "    EXPOSURE: 99999999999\n"
      "    AIRMASS: 1.5\n"
      "    SCALE: 1e3\n"
      "    FLAT: false\n"
      "    FILTER: Y\n"
      "    ID: '42'\n"
      "    OBSERVER: \"O'Neil\"\n");
  const KeywordMap expected = {{"TELESCOP", text("C14 Edge")},         {"EQUINOX", KeywordValue(std::int64_t{2000})},
                               {"EXPOSURE", KeywordValue(std::int64_t{99999999999})},
                               {"AIRMASS", KeywordValue(1.5)},          {"SCALE", KeywordValue(1000.0)},
                               {"FLAT", KeywordValue(false)},           {"FILTER", text("Y")},
                               {"ID", text("42")},                      {"OBSERVER", text("O'Neil")}};
  EXPECT_EQ(config.recording.keywords, expected);
}

// An empty value (YAML null) and a sequence value give the per-name message. A sequence in place
// of the whole map gives a separate message about the map's shape.
TEST_F(KeywordConfiguration, ValuesOfOtherKindsAreRefusedAtLoad) {
  EXPECT_EQ(loadRefusal("    OBJECT:\n"), "recording.keywords: the value of 'OBJECT' is a text, a number, true or false");
  EXPECT_EQ(loadRefusal("    OBJECT: [M31]\n"),
            "recording.keywords: the value of 'OBJECT' is a text, a number, true or false");
  EXPECT_EQ(loadRefusal("    - OBJECT\n"), "recording.keywords must map keyword names to values");
}

// Loading accepts the lowercase name; only validateConfig applies the keyword rules. The other
// required fields are filled in so that the keyword fault is the only line in the report.
TEST_F(KeywordConfiguration, ValidationRefusesAKeywordTheRulesRefuse) {
  server::ServerConfig config = load("    naxis1: 5\n");
  config.camera_name = "cam";
  config.uri = "emulator://0";
  config.adapter.library = "plugin.so";
  config.recording.directory = dir.str();
  try {
    server::validateConfig(config);
    ADD_FAILURE() << "validated";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Configuration validation failed:\n  - recording.keywords: Invalid keyword 'naxis1': a name has only the "
              "characters A-Z, 0-9, '-' and '_'\n");
  }
  // Once the offending map is replaced, the same configuration validates, which shows that the
  // keyword was the sole cause of the refusal.
  config.recording.keywords = {{"OBJECT", text("M31")}};
  EXPECT_TRUE(server::validateConfig(config));
}

// mergeConfig keeps the target's value when a name appears in both, and adds names found only in
// the other configuration.
TEST(KeywordMerge, AnEarlierFileKeepsItsEntriesAndALaterOneAddsNewNames) {
  server::ServerConfig target;
  target.recording.keywords = {{"TELESCOP", text("first")}};
  server::ServerConfig other;
  other.recording.keywords = {{"TELESCOP", text("second")}, {"OBSERVAT", text("site")}};
  server::mergeConfig(target, other);
  const KeywordMap expected = {{"TELESCOP", text("first")}, {"OBSERVAT", text("site")}};
  EXPECT_EQ(target.recording.keywords, expected);
}

// ---- Writing ---------------------------------------------------------------------------

// For each HDU (from 0): name -> "type repr" of every keyword astropy reads from `path`.
std::map<int, std::map<std::string, std::string>> astropyKeywords(const std::string& path) {
  // Runs the Python reader, which prints one tab-separated line per keyword: HDU index, name,
  // Python type and repr. The value is read to the end of the line, so tabs or spaces inside a
  // repr are kept. The HDU index counts from 0, unlike cfitsio's from 1.
  const ProcessResult result = runProcess({SYSTEM_PYTHON3, sourcePath("tests/recording/read_keywords.py"), path});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::map<int, std::map<std::string, std::string>> keywords;
  std::stringstream out(result.out);
  for (std::string line; std::getline(out, line);) {
    std::stringstream fields(line);
    std::string index, name, type, value;
    std::getline(fields, index, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, type, '\t');
    std::getline(fields, value);
    keywords[std::stoi(index)][name] = type + " " + value;
  }
  return keywords;
}

const HeaderKeywords kCameraKeywords = {{"GAIN", KeywordValue(12.5), "Camera gain (dB)"},
                                        {"XBINNING", KeywordValue(std::int64_t{2}), "Binning factor along X"},
                                        {"INSTRUME", text("Model 'A'"), "Camera model"}};

// What astropy reads of each extra keyword: its Python type and value.
const std::map<std::string, std::string> kAstropyReads = {
    {"GAIN", "float 12.5"},        {"XBINNING", "int 2"},     {"INSTRUME", "str \"Model 'A'\""},
    {"OBSERVER", "str \"Ann O'Neil\""}, {"EQUINOX", "int 2000"}, {"ROUND", "float 3.0"},
    {"AIRMASS", "float 1.25"},     {"FLAT", "bool False"},    {"NOTE", "str '" + std::string(68, 'n') + "'"}};

class KeywordHeaders : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { captureLog(nubra::fnd::kWarning); }
  ScratchDir dir;
};

TEST_P(KeywordHeaders, EveryImageHeaderCarriesTheCameraKeywordsThenTheOperatorsAfterTheRecordersOwn) {
  RecordingConfig config = recordingConfig(GetParam(), dir.path(), "k_${frame_id}.fits");
  config.keywords = {{"OBSERVER", text("Ann O'Neil")}, {"EQUINOX", KeywordValue(std::int64_t{2000})},
                     {"ROUND", KeywordValue(3.0)},       {"AIRMASS", KeywordValue(1.25)},
                     {"FLAT", KeywordValue(false)},      {"NOTE", text(std::string(68, 'n').c_str())}};
  FitsRecorder recorder(config, "cam", kCameraKeywords);
  ASSERT_TRUE(recorder.open());
  for (std::int64_t id = 1; id <= 2; ++id) ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 40, 30, id, 1)));
  recorder.close();

  // The recorder's own keywords depend on the layout. A cube, holding every frame in one image,
  // carries NFRAMES and DATE-END. The per-frame layouts carry FRAMEID and DATATYPE.
  const std::vector<std::string> own = GetParam() == "fits:cube"
                                           ? std::vector<std::string>{"DATE-OBS", "CAMERA", "NFRAMES", "DATE-END", "EXPTIME"}
                                           : std::vector<std::string>{"DATE-OBS", "CAMERA", "FRAMEID", "DATATYPE", "EXPTIME"};
  std::vector<std::string> expected_names = own;
  // The camera keywords keep the order they were given in. The operator's keywords follow in
  // alphabetical order, not in the order they were configured (OBSERVER was set first but comes
  // after NOTE).
  for (const char* name : {"GAIN", "XBINNING", "INSTRUME", "AIRMASS", "EQUINOX", "FLAT", "NOTE", "OBSERVER", "ROUND"}) {
    expected_names.emplace_back(name);
  }
  // Counts image HDUs across every written file, to check the layout's image count at the end.
  std::size_t images = 0;
  for (const std::string& file : recorder.getWrittenFiles()) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fitsverifyClean(file)) << fitsverifyReport(file);
    FitsReader reader(file);
    const int hdus = reader.hduCount();
    const auto read_by_hdu = astropyKeywords(file);
    for (int hdu = 1; hdu <= hdus; ++hdu) {
      reader.moveTo(hdu);
      // Non-image HDUs, such as a table extension, are not expected to carry these keywords and
      // are skipped.
      if (reader.hduType() != IMAGE_HDU) continue;
      ++images;
      std::vector<std::string> names = reader.keyNames();
      // Drops the structural cards (SIMPLE, BITPIX, NAXISn and so on) that precede DATE-OBS, so
      // the comparison starts at the recorder's own first keyword.
      names.erase(names.begin(), std::find(names.begin(), names.end(), "DATE-OBS"));
      EXPECT_EQ(names, expected_names) << "HDU " << hdu;
      // Converts cfitsio's 1-based HDU number to the reader script's 0-based index.
      ASSERT_EQ(read_by_hdu.count(hdu - 1), 1u);
      const std::map<std::string, std::string>& read = read_by_hdu.at(hdu - 1);
      for (const auto& [name, typed] : kAstropyReads) {
        // A keyword astropy did not report appears as "(absent)", so a missing keyword fails with
        // a readable value instead of throwing from at().
        EXPECT_EQ(read.count(name) ? read.at(name) : "(absent)", typed) << name << " in HDU " << hdu;
      }
    }
  }
  // The cube holds both frames in one image HDU. The other two layouts give each of the two frames
  // its own image, whether in separate files or in extensions.
  EXPECT_EQ(images, GetParam() == "fits:cube" ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeywordHeaders, testing::Values("fits", "fits:mef", "fits:cube"),
                         [](const testing::TestParamInfo<std::string>& info) { return formatTestName(info.param); });

// With no camera or operator keywords, nothing is appended, so EXPTIME, the last of the recorder's
// own keywords, ends the header.
TEST(KeywordHeadersWithout, NoExtraKeywordFollowsTheRecordersOwn) {
  captureLog(nubra::fnd::kWarning);
  ScratchDir dir;
  FitsRecorder recorder(recordingConfig("fits", dir.path(), "k_${frame_id}.fits"), "cam");
  ASSERT_TRUE(recorder.open());
  ASSERT_TRUE(recorder.recordFrame(makeFrame(dt::UInt16, 8, 6, 1, 1)));
  recorder.close();
  FitsReader reader(recorder.getLastFilePath());
  const std::vector<std::string> names = reader.keyNames();
  EXPECT_EQ(names.back(), "EXPTIME");
}

}  // namespace
}  // namespace vistar::test
