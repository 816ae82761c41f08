// Recovery of the temporary files a killed server leaves (".NAME.fits.part"), on
// crafted files: each is cut after its last whole frame and takes its final name, or is
// removed (no whole frame) or left alone (not FITS, logged once).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "crafted_fits.hpp"
#include "fits_test_support.hpp"
#include "recording/interrupted_recordings.hpp"
#include "recording/timestamp_spool.hpp"

namespace vistar::test {
namespace {

using vistar::server::InterruptedRecordings;
using vistar::server::SpoolHeader;
using vistar::server::TimestampSpool;

// One 4 x 3 UInt8 frame per HDU, FRAMEID `id`.
std::string frameHdu(bool primary, long long id) {
  // A primary HDU opens with SIMPLE and adds EXTEND. An extension opens with XTENSION and adds the
  // PCOUNT and GCOUNT it requires. The 12 data bytes (4 × 3 pixels of one byte) are all set to the
  // id, then padded.
  std::vector<std::string> cards = {primary ? card("SIMPLE", "T") : card("XTENSION", "'IMAGE   '"),
                                    card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", 4), card("NAXIS2", 3)};
  if (primary) cards.push_back(card("EXTEND", "T"));
  if (!primary) cards.insert(cards.end(), {card("PCOUNT", 0), card("GCOUNT", 1)});
  cards.push_back(card("FRAMEID", id));
  return fitsHeader(cards) + paddedData(std::string(12, static_cast<char>(id)));
}

// HDU i carries FRAMEID 100 + i, so the ids read back show how many frames a recovery kept.
std::string mefOf(int frames) {
  std::string bytes;
  for (int i = 0; i < frames; ++i) bytes += frameHdu(i == 0, 100 + i);
  return bytes;
}

// The FRAMEID of every HDU of `file`.
std::vector<long> frameIdsOf(const fs::path& file) {
  // Reads FRAMEID from every HDU in order, so the result's size is the number of HDUs the
  // recovered file holds.
  FitsReader reader(file.string());
  std::vector<long> ids;
  for (int hdu = 1; hdu <= reader.hduCount(); ++hdu) {
    reader.moveTo(hdu);
    ids.push_back(static_cast<long>(reader.keyLong("FRAMEID")));
  }
  return ids;
}

struct HduCase {
  const char* name;
  std::string bytes;
  long long frames;      // whole frames recovered; 0: the file is removed
  std::size_t cut_size;  // size of the recovered file
};

class PartRecovery : public testing::TestWithParam<HduCase> {};

TEST_P(PartRecovery, KeepsTheWholeFramesUnderTheFinalName) {
  const HduCase& c = GetParam();
  ScratchDir dir;
  // A leading dot and a ".part" suffix mark a temporary recording. Its final name drops both,
  // giving night.fits.
  writeBytes(dir.path() / ".night.fits.part", c.bytes);
  CaptureLogger& log = captureLog();
  InterruptedRecordings recovery;
  // recoverBeneath returns the number of recordings it recovered: 1 here when a frame survives,
  // otherwise 0.
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), c.frames > 0 ? 1 : 0);

  const fs::path final_path = dir.path() / "night.fits";
  if (c.frames == 0) {
    EXPECT_TRUE(entryNames(dir.path()).empty());
    EXPECT_TRUE(log.contains("it holds no complete frame"));
    return;
  }
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"night.fits"});
  EXPECT_EQ(fs::file_size(final_path), c.cut_size);
  EXPECT_EQ(frameIdsOf(final_path).size(), static_cast<std::size_t>(c.frames));
  EXPECT_TRUE(fitsverifyClean(final_path.string())) << fitsverifyReport(final_path.string());
  EXPECT_TRUE(hasLogLine(log, "WARNING", "Recovered " + std::to_string(c.frames) +
                                              " frames of an interrupted recording into " +
                                              fs::canonical(final_path).string()));
}

// Worked cuts, with three HDUs of kHdu bytes each. At 3·kHdu − 2880 + 5, the third header is whole
// but only 5 of its data bytes exist, so two frames remain. At kHdu + 2880 + 12, the second
// frame's 12 data bytes are present but not its fill, so it is kept and padded out to 2·kHdu.
const std::size_t kHdu = frameHdu(false, 0).size();  // header block + data block

INSTANTIATE_TEST_SUITE_P(
    Cuts, PartRecovery,
    testing::Values(HduCase{"InTheMiddleOfAHeader", mefOf(3).substr(0, 2 * kHdu + 100), 2, 2 * kHdu},
                    HduCase{"InTheMiddleOfData", mefOf(3).substr(0, 3 * kHdu - 2880 + 5), 2, 2 * kHdu},
                    HduCase{"ExactlyAtAnHduEnd", mefOf(3), 3, 3 * kHdu},
                    // The data whole, its fill not yet written: the fill is added.
                    HduCase{"BeforeTheFill", mefOf(2).substr(0, kHdu + 2880 + 12), 2, 2 * kHdu},
                    HduCase{"HeaderWithoutEnd", mefOf(1).substr(0, 2880).replace(480, 3, "   "), 0, 0},
                    HduCase{"NoWholeHdu", mefOf(1).substr(0, 2880 + 6), 0, 0},
                    HduCase{"EmptyFile", "", 0, 0}),
    [](const testing::TestParamInfo<HduCase>& info) { return std::string(info.param.name); });

// The final name is taken, so the first recovery uses the "_recovered" name and the second uses
// "_recovered_001". The existing night.fits is never overwritten.
TEST(PartRecoveryNames, TakesARecoveredNameWhenTheFinalOneIsTaken) {
  ScratchDir dir;
  writeBytes(dir.path() / "night.fits", "kept");
  writeBytes(dir.path() / ".night.fits.part", mefOf(1));
  InterruptedRecordings recovery;
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), 1);
  writeBytes(dir.path() / ".night.fits.part", mefOf(2));
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), 1);
  EXPECT_EQ(entryNames(dir.path()),
            (std::vector<std::string>{"night.fits", "night_recovered.fits", "night_recovered_001.fits"}));
  EXPECT_EQ(fileBytes((dir.path() / "night.fits").string()).size(), 4u) << "an existing file is never replaced";
  EXPECT_EQ(frameIdsOf(dir.path() / "night_recovered.fits"), (std::vector<long>{100}));
  EXPECT_EQ(frameIdsOf(dir.path() / "night_recovered_001.fits"), (std::vector<long>{100, 101}));
}

// A file that is not FITS stays in place. Its warning appears once even though the same recovery
// object scans twice.
TEST(PartRecoveryFaults, LeavesWhatIsNoFitsFileAndSaysSoOnce) {
  ScratchDir dir;
  writeBytes(dir.path() / ".notes.fits.part", std::string(5000, 'x'));
  CaptureLogger& log = captureLog();
  InterruptedRecordings recovery;
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), 0);
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), 0);
  EXPECT_EQ(log.count("Cannot recover the interrupted recording"), 1u);
  EXPECT_TRUE(log.contains("it is not a FITS file"));
  EXPECT_EQ(fs::file_size(dir.path() / ".notes.fits.part"), 5000u);
}

// The walk descends into real subfolders but follows neither the folder link nor the file link.
// The outside .part file keeps its name and the near link stays a link, so only the deep recording
// counts.
TEST(PartRecoveryWalk, RecoversInSubfoldersAndNeverFollowsLinks) {
  ScratchDir dir;
  ScratchDir outside;
  fs::create_directories(dir.path() / "a" / "b");
  writeBytes(dir.path() / "a" / "b" / ".deep.fits.part", mefOf(2));
  writeBytes(outside.path() / ".far.fits.part", mefOf(2));
  fs::create_directory_symlink(outside.path(), dir.path() / "link");
  fs::create_symlink(outside.path() / ".far.fits.part", dir.path() / ".near.fits.part");
  InterruptedRecordings recovery;
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), 1);
  EXPECT_EQ(frameIdsOf(dir.path() / "a" / "b" / "deep.fits"), (std::vector<long>{100, 101}));
  EXPECT_EQ(entryNames(outside.path()), std::vector<std::string>{".far.fits.part"});
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".near.fits.part"));
}

// A 4 x 3 UInt8 cube whose header says `naxis3` planes, with `planes_in_file` planes of
// bytes (plane i filled with i + 1) and, when `rows` >= 0, a spool of that many rows.
struct RecoveredCube {
  const char* name;
  long long naxis3;
  double planes_in_file;  // a fraction: the last plane cut short
  int rows;               // -1: no spool file
  bool table;
  long long planes;       // planes recovered
  int table_rows;         // -1: no table
};

class CubeRecovery : public testing::TestWithParam<RecoveredCube> {};

TEST_P(CubeRecovery, CompletesTheCubeWithRowsOfExactlyItsPlanes) {
  const RecoveredCube& c = GetParam();
  ScratchDir dir;
  std::string data;
  // Writes the whole planes, plane i filled with i + 1, then the fraction of a plane as 'z' bytes.
  // For example, 3.5 gives three planes plus 6 bytes of a fourth.
  for (int i = 0; i < static_cast<int>(c.planes_in_file); ++i) data += std::string(12, static_cast<char>(i + 1));
  data += std::string(static_cast<std::size_t>((c.planes_in_file - static_cast<int>(c.planes_in_file)) * 12), 'z');
  // NAXIS3 in the header may be larger than the planes actually written, as happens when a plane
  // is being added.
  writeBytes(dir.path() / ".cube.fits.part", imageHeader(8, {4, 3, c.naxis3}, {card("EXTEND", "T")}) + data);
  const std::string part = (dir.path() / ".cube.fits.part").string();
  // The session's extra keywords, written into the recovered cube as at a normal close.
  const vistar::server::HeaderKeywords keywords = {{"OBJECT", std::string("M31"), "Target"},
                                                   {"GAIN", std::int64_t{12}, "Gain (dB)"},
                                                   {"CCD-TEMP", -10.5, "Sensor temperature"},
                                                   {"SIMULATE", true, ""}};
  if (c.rows >= 0) {
    TimestampSpool spool;
    // The spool header carries the table flag, the camera name and the session's keywords.
    // Recovery writes these into the cube, which is why they are checked only when a spool exists.
    ASSERT_TRUE(spool.create(TimestampSpool::pathFor(part), SpoolHeader{c.table, "cubecam", keywords}));
    for (int i = 0; i < c.rows; ++i) {
      DataFrame frame;
      frame.frame_id = 500 + i;
      frame.expo_time = 2000.0;
      // Row i is stamped 1700000000 + i seconds. The cube's DATE-OBS below comes from the first
      // row's time.
      const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + i));
      ASSERT_TRUE(spool.append(vistar::server::makeTimestampRow(frame, when)));
    }
    spool.close();
  }
  InterruptedRecordings recovery;
  // The planes kept are the whole planes in the file, further limited by the row count when a
  // spool exists. In ExtraRowDropped, 3.5 planes and 4 rows give 3. In PlaneWithoutItsRow, 4
  // planes and 3 rows give 3. In HeaderAheadOfData, NAXIS3 is 5 but 3 planes give 3.
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), c.planes > 0 ? 1 : 0);
  if (c.planes == 0) {
    EXPECT_TRUE(entryNames(dir.path()).empty());
    return;
  }
  const std::string cube = (dir.path() / "cube.fits").string();
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"cube.fits"}) << "the rows' file is removed too";
  EXPECT_TRUE(fitsverifyClean(cube)) << fitsverifyReport(cube);
  FitsReader reader(cube);
  EXPECT_EQ(reader.imageSize(), (std::vector<long long>{4, 3, c.planes}));
  EXPECT_EQ(reader.keyLong("NFRAMES"), c.planes);
  // Reads the last kept plane, which starts at pixel 1 + (planes − 1) × 12. Since plane i holds i
  // + 1, its bytes must equal the plane count.
  const std::vector<std::uint8_t> last = reader.readPixels(TBYTE, 1, 1 + (c.planes - 1) * 12, 12);
  EXPECT_EQ(last, std::vector<std::uint8_t>(12, static_cast<std::uint8_t>(c.planes)));
  if (c.rows >= 0) {
    EXPECT_EQ(reader.keyString("CAMERA"), "cubecam");
    EXPECT_EQ(reader.keyString("OBJECT"), "M31");
    EXPECT_EQ(reader.keyLong("GAIN"), 12);
    EXPECT_EQ(reader.keyDouble("CCD-TEMP"), -10.5);
    EXPECT_EQ(reader.keyString("SIMULATE"), "T");
    EXPECT_EQ(reader.keyString("DATE-OBS"), "2023-11-14T22:13:20.000");
  }
  // A TIMESTAMPS table follows the image only when a spool existed and its header asked for a
  // table.
  ASSERT_EQ(reader.hduCount(), c.table_rows >= 0 ? 2 : 1);
  if (c.table_rows < 0) return;
  reader.moveTo(2);
  EXPECT_EQ(reader.keyString("EXTNAME"), "TIMESTAMPS");
  std::vector<long long> ids;
  for (int i = 0; i < c.table_rows; ++i) ids.push_back(500 + i);
  EXPECT_EQ(reader.columnLongs(1), ids);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, CubeRecovery,
    testing::Values(
        // The row of the plane being written when the server stopped is dropped with it.
        RecoveredCube{"ExtraRowDropped", 4, 3.5, 4, true, 3, 3},
        RecoveredCube{"AllPlanesWhole", 3, 3, 3, true, 3, 3},
        // NAXIS3 was raised for a plane not yet written.
        RecoveredCube{"HeaderAheadOfData", 5, 3, 3, true, 3, 3},
        // A plane whose row was not kept is not known to be whole: cut with it.
        RecoveredCube{"PlaneWithoutItsRow", 4, 4, 3, true, 3, 3},
        RecoveredCube{"WithoutTable", 4, 2.5, 3, false, 2, -1},
        RecoveredCube{"WithoutRowsFile", 4, 2.5, -1, true, 2, -1},
        RecoveredCube{"NoWholePlane", 1, 0.5, 1, true, 0, -1}),
    [](const testing::TestParamInfo<RecoveredCube>& info) { return std::string(info.param.name); });

// A leftover rows file whose .part is gone is removed. The finished old.fits is not touched, and
// nothing counts as recovered.
TEST(PartRecoveryWalk, RemovesRowsWhoseCubeIsGone) {
  ScratchDir dir;
  writeBytes(dir.path() / ".old.fits.part.rows", "rows");
  writeBytes(dir.path() / "old.fits", "done");
  InterruptedRecordings recovery;
  EXPECT_EQ(recovery.recoverBeneath(dir.str()), 0);
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"old.fits"});
}

}  // namespace
}  // namespace vistar::test
