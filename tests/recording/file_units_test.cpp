// The parts of the file endpoints that need no server: request field values, the
// preview stretch, and the storage listing's classification cache.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "api/field_values.hpp"
#include "crafted_fits.hpp"
#include "paths/confined_folder.hpp"
#include "recording/files/timestamp_table.hpp"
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

// List elements are decoded like single strings, and a ']' inside a quoted element does not end
// the list. An empty list, a list that is not closed, and a missing field all give an empty
// vector.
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
  // Integers must be unquoted. A fraction keeps only its integer part (7.9 gives 7). A value
  // beyond the int32 range, a missing colon, a non-number or an absent field gives nullopt.
  const Case cases[] = {{R"({"hdu":2})", 2},          {R"({"hdu": -3,"x":1})", -3},    {R"({"hdu":"4"})", std::nullopt},
                        {R"({"hdu":7.9})", 7},        {R"({"hdu":x})", std::nullopt},  {R"({"hdu"})", std::nullopt},
                        {R"({"hdu":99999999999})", std::nullopt}, {R"({"frame":1})", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(integerField(c.body, "hdu"), c.value) << c.body;
}

// The smallest finite pixel maps to 0 and the largest to 255, linearly, and the result is
// truncated. {0,1,2,3} spans 3, so 1 gives 255/3 = 85 and 2 gives 170. {-10,-5,0} puts -5 at
// 127.5, which becomes 127. NaN and the infinities give 0 and take no part in the range, so 15
// sits halfway between 10 and 20. A zero span turns every pixel black. The huge-range case spans
// 6e38, beyond the float maximum, and must still give 0 and 255.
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
  // The process id keeps concurrent runs apart, and remove_all clears what an earlier run with the
  // same id left behind. Each of the five 8 x 8 Byte frames is filled with its own index. The
  // fixed filename pattern makes the cube's path known.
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

  // Shows the single entry as "type/planes", for example "fits:cube/5"; any other entry count is
  // shown as the count, so a wrong listing reads plainly in the failure message.
  std::string typeIn(const StorageListing& listing) {
    return listing.entries.size() == 1 ? listing.entries[0].type + "/" + std::to_string(listing.entries[0].planes)
                                       : "entries: " + std::to_string(listing.entries.size());
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(ClassCache, AnUnchangedFileIsNotOpenedAgain) {
  FitsClassCache cache;
  EXPECT_EQ(typeIn(listStorage(ConfinedFolder(dir_), "", &cache)), "fits:cube/5");
  EXPECT_EQ(cache.size(), 1u);

  // Same size, same modification time, same inode, but no longer FITS: only a listing
  // that opens the file sees it.
  const auto modified = fs::last_write_time(file_);
  const auto size = fs::file_size(file_);
  {
    // Opening for both input and output does not truncate, so writing exactly size bytes of 'z'
    // keeps the length and the inode.
    std::fstream overwrite(file_, std::ios::in | std::ios::out | std::ios::binary);
    overwrite.write(std::string(static_cast<std::size_t>(size), 'z').data(), static_cast<std::streamsize>(size));
  }
  // Restoring the saved time makes size, time and inode all match what the cache stored.
  fs::last_write_time(file_, modified);
  EXPECT_EQ(typeIn(listStorage(ConfinedFolder(dir_), "", &cache)), "fits:cube/5") << "taken from the cache";
  // With no cache the file is opened, and content that is not FITS is listed as fits:single with
  // one plane.
  EXPECT_EQ(typeIn(listStorage(ConfinedFolder(dir_), "", nullptr)), "fits:single/1") << "opened: not a FITS file";

  // A new modification time makes the cached class stale.
  fs::last_write_time(file_, modified + std::chrono::seconds(1));
  EXPECT_EQ(typeIn(listStorage(ConfinedFolder(dir_), "", &cache)), "fits:single/1");

  // A file that went away leaves the cache with the next listing of its folder.
  fs::remove(file_);
  // Removing the file drops its entry, so the cache size falls back to zero after this listing.
  EXPECT_EQ(typeIn(listStorage(ConfinedFolder(dir_), "", &cache)), "entries: 0");
  EXPECT_EQ(cache.size(), 0u);
}

TEST(TimestampRows, AreReadInChunksAndTheAnswerIsBounded) {
  const fs::path dir = fs::temp_directory_path() / ("vistar_table_rows_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr long long kRows = 200000;  // 49 chunks of rows
  constexpr long long kFirst = 1000000000000000;
  std::string data;
  for (long long row = 0; row < kRows; ++row) {
    // Writes each FRAME_ID as eight bytes, most significant first, which is the big-endian order
    // of a FITS 'K' column.
    for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>(((kFirst + row) >> shift) & 0xFF);
  }
  writeBytes(dir / "t.fits",
             emptyPrimary() +
                 fitsHeader({card("XTENSION", "'BINTABLE'"), card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", 8),
                             card("NAXIS2", kRows), card("PCOUNT", 0), card("GCOUNT", 1), card("TFIELDS", 1),
                             card("TTYPE1", "'FRAME_ID'"), card("TFORM1", "'K       '"),
                             card("EXTNAME", "'TIMESTAMPS'")}) +
                 paddedData(data));
  FitsInput file;
  // The table is reached through a descriptor that ConfinedFolder opens with O_PATH inside the
  // folder.
  ASSERT_TRUE(file.open(ConfinedFolder(dir).open("t.fits", O_PATH).fd));
  const std::optional<TimestampTable> table = findTimestampTable(file);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows, kRows);
  // 200000 rows of about 19 characters each come to roughly 3.8 MB, so a 1 MiB limit gives the
  // error and no JSON. The 8 MiB limit below leaves room for the whole answer.
  const TableRowsJson bounded = tableRowsJson(file, *table, std::size_t{1} << 20);
  EXPECT_EQ(bounded.error, "Table too large to answer (over 1 MiB)");
  EXPECT_TRUE(bounded.json.empty());
  const TableRowsJson whole = tableRowsJson(file, *table, std::size_t{8} << 20);
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.json.rfind("[[1000000000000000],[1000000000000001],", 0), 0u);
  // A row's value minus kFirst is its index, so this checks that rows 4095 and 4096 follow each
  // other without a gap or a repeat.
  EXPECT_NE(whole.json.find(",[1000000000004095],[1000000000004096],"), std::string::npos) << "across a chunk";
  // Each row "[1000000000000000]" takes 18 characters plus one separator. The outer brackets add 2
  // and the last row needs no comma, so the total is 200000 * 19 + 1.
  EXPECT_EQ(whole.json.size(), kRows * 19 + 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vistar::test
