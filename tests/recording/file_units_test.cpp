// The parts of the file endpoints that need no server: request field values, the
// preview stretch, and the storage listing's classification cache.

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "api/field_values.hpp"
#include "recording/files/plane_preview.hpp"
#include "recording/files/storage_listing.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

namespace fs = std::filesystem;
using namespace vistar::server;

TEST(FieldValues, StringFieldsDecodeJsonEscapes) {
  struct Case {
    std::string body;
    std::string json_value;  // jsonStringField
    std::string raw_value;   // rawStringField
  };
  const Case cases[] = {
      {R"({"file":"a/b.fits"})", "a/b.fits", "a/b.fits"},
      {R"({"file" : "spaced"})", "spaced", "spaced"},
      {R"({"file":"say \"hi\".fits"})", R"(say "hi".fits)", R"(say \)"},
      {R"({"file":"C:\\dir\/x"})", R"(C:\dir/x)", R"(C:\\dir\/x)"},
      {R"({"file":"tab\there\n"})", "tab\there\n", R"(tab\there\n)"},
      {R"({"file":"\u00e9\ud83d\ude00"})", "\xC3\xA9\xF0\x9F\x98\x80", R"(\u00e9\ud83d\ude00)"},
      {R"({"file":"\ud800x"})", "\xEF\xBF\xBDx", R"(\ud800x)"},  // a lone surrogate
      {R"({"file":"\u12"})", "u12", R"(\u12)"},                  // too few digits
      {R"({"file":""})", "", ""},
      {R"({"file":"unterminated)", "", ""},
      {R"({"file":"x\")", "", R"(x\)"},  // the escaped quote does not close the string
      {R"({"file"})", "", ""},
      {R"({"other":"x"})", "", ""},
      {R"({"hdu":2,"file":"last"})", "last", "last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(jsonStringField(c.body, "file"), c.json_value);
    EXPECT_EQ(rawStringField(c.body, "file"), c.raw_value);
  }
}

TEST(FieldValues, StringListsAndIntegers) {
  EXPECT_EQ(jsonStringListField(R"({"files":["a","b \"c\"","d]e"],"dest":"x"})", "files"),
            (std::vector<std::string>{"a", R"(b "c")", "d]e"}));
  EXPECT_EQ(jsonStringListField(R"({"files":[ ]})", "files"), std::vector<std::string>{});
  EXPECT_EQ(jsonStringListField(R"({"files":["a","b")", "files"), std::vector<std::string>{}) << "not closed";
  EXPECT_EQ(jsonStringListField(R"({"dest":"x"})", "files"), std::vector<std::string>{});

  struct Case {
    const char* body;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {{R"({"hdu":2})", 2},          {R"({"hdu": -3,"x":1})", -3},    {R"({"hdu":"4"})", std::nullopt},
                        {R"({"hdu":7.9})", 7},        {R"({"hdu":x})", std::nullopt},  {R"({"hdu"})", std::nullopt},
                        {R"({"hdu":99999999999})", std::nullopt}, {R"({"frame":1})", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(integerField(c.body, "hdu"), c.value) << c.body;
}

TEST(PreviewStretch, FiniteRangeOnlyAndBlackForTheRest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> pixels;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"linear", {0, 1, 2, 3}, {0, 85, 170, 255}},
      {"negative values", {-10, -5, 0}, {0, 127, 255}},
      {"equal values", {4, 4, 4}, {0, 0, 0}},
      {"non-finite values", {nan, 10, inf, 20, -inf, 15}, {0, 0, 0, 255, 0, 127}},
      {"no finite value", {nan, inf, -inf}, {0, 0, 0}},
      {"huge range", {-3e38f, 3e38f}, {0, 255}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(stretchFinitePixels(c.pixels), c.bytes) << c.what;
}

// A scratch folder with one cube of five 8 x 8 planes written by the recorder.
class ClassCache : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vistar_class_cache_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    RecordingConfig config;
    config.directory = dir_.string();
    config.format = "fits:cube";
    config.filename_pattern = "cube.fits";
    FitsRecorder recorder(config, "cam");
    ASSERT_TRUE(recorder.open());
    for (int i = 0; i < 5; ++i) {
      DataFrame frame;
      frame.width = 8;
      frame.height = 8;
      frame.frame_id = i;
      frame.data_type = nubra::fnd::datatype::Byte;
      frame.data.assign(64, static_cast<std::uint8_t>(i));
      ASSERT_TRUE(recorder.recordFrame(frame));
    }
    recorder.close();
    file_ = dir_ / "cube.fits";
    ASSERT_TRUE(fs::exists(file_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string typeIn(const StorageListing& listing) {
    return listing.entries.size() == 1 ? listing.entries[0].type + "/" + std::to_string(listing.entries[0].planes)
                                       : "entries: " + std::to_string(listing.entries.size());
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(ClassCache, AnUnchangedFileIsNotOpenedAgain) {
  FitsClassCache cache;
  EXPECT_EQ(typeIn(listStorage(dir_, dir_, &cache)), "fits:cube/5");
  EXPECT_EQ(cache.size(), 1u);

  // Same size, same modification time, same inode, but no longer FITS: only a listing
  // that opens the file sees it.
  const auto modified = fs::last_write_time(file_);
  const auto size = fs::file_size(file_);
  {
    std::fstream overwrite(file_, std::ios::in | std::ios::out | std::ios::binary);
    overwrite.write(std::string(static_cast<std::size_t>(size), 'z').data(), static_cast<std::streamsize>(size));
  }
  fs::last_write_time(file_, modified);
  EXPECT_EQ(typeIn(listStorage(dir_, dir_, &cache)), "fits:cube/5") << "taken from the cache";
  EXPECT_EQ(typeIn(listStorage(dir_, dir_, nullptr)), "fits:single/1") << "opened: not a FITS file";

  // A new modification time makes the cached class stale.
  fs::last_write_time(file_, modified + std::chrono::seconds(1));
  EXPECT_EQ(typeIn(listStorage(dir_, dir_, &cache)), "fits:single/1");

  // A file that went away leaves the cache with the next listing of its folder.
  fs::remove(file_);
  EXPECT_EQ(typeIn(listStorage(dir_, dir_, &cache)), "entries: 0");
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace vistar::test
