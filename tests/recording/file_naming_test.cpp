// File names of recordings: pattern expansion, UTC time texts, the overwrite policy and
// the temporary names files are written under.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fits_test_support.hpp"
#include "recording/file_naming.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::test {
namespace {

using vistar::server::applyOverwritePolicy;
using vistar::server::expandPattern;
using vistar::server::isoTimestamp;
using vistar::server::temporaryPathFor;

// `expected` with every "<TS>" standing for a file-name timestamp
// (YYYY-MM-DDTHH-MM-SS.mmm); everything else literal.
bool matchesWithTimestamps(const std::string& actual, const std::string& expected) {
  // Tests the recording file-name helpers: placeholder expansion of name patterns, UTC time texts
  // truncated to milliseconds, the overwrite policy that chooses a free path, and the temporary
  // name a file is written under. Pattern cases are parameterized, with "<TS>" marking where a
  // timestamp must appear; matchesWithTimestamps turns the expected text into a regex for that.
  // Policy cases first create the listed files and folders in a ScratchDir, then check both the
  // chosen path and that nothing was added on disk.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string pattern;
  std::size_t from = 0;
  // Each "<TS>" ends a literal stretch. For example, "Vistar_cam1_<TS>_000042.fits" becomes
  // "Vistar_cam1_", the timestamp regex, then "_000042\.fits".
  for (std::size_t at = expected.find("<TS>"); at != std::string::npos; at = expected.find("<TS>", from)) {
    // "$&" is the whole match, so each metacharacter gets a backslash in front, for example "."
    // becomes "\.".
    pattern += std::regex_replace(expected.substr(from, at - from), special, R"(\$&)");
    pattern += R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3})";
    from = at + 4;
  }
  pattern += std::regex_replace(expected.substr(from), special, R"(\$&)");
  // regex_match must cover the whole name, so extra text before or after the expected name fails.
  return std::regex_match(actual, std::regex(pattern));
}

struct PatternCase {
  const char* name;
  const char* pattern;
  const char* camera;
  const char* fileId;
  long frameId;
  const char* expected;  // <TS>: a timestamp
};
// gtest prints the case name through this overload instead of dumping the struct's bytes.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class PatternExpansion : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternExpansion, GivesTheExpectedName) {
  const PatternCase& c = GetParam();
  const std::string name = expandPattern(c.pattern, c.camera, c.fileId, c.frameId);
  EXPECT_TRUE(matchesWithTimestamps(name, c.expected)) << name << " vs " << c.expected;
}

// Frame ids are padded to at least six digits and never cut. Passes run in a fixed order:
// camera_name first, then file_id, then timestamp, and frame_id after camera_name. Text that a
// pass inserts is seen by later passes but not by its own pass or earlier ones. Placeholders that
// are unknown or unclosed are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternExpansion,
    ::testing::Values(
        PatternCase{"DefaultPattern", "${file_id}_${camera_name}_${timestamp}_${frame_id}.fits", "cam1", "Vistar", 42,
                    "Vistar_cam1_<TS>_000042.fits"},
        PatternCase{"SevenDigitIdKeepsAllDigits", "${frame_id}.fits", "c", "f", 1234567, "1234567.fits"},
        PatternCase{"SixDigitIdUnpadded", "${frame_id}", "c", "f", 999999, "999999"},
        PatternCase{"IdZero", "${frame_id}", "c", "f", 0, "000000"},
        PatternCase{"EveryOccurrence", "${file_id}/${file_id}-${frame_id}-${frame_id}", "c", "run", 7,
                    "run/run-000007-000007"},
        PatternCase{"UnknownPlaceholdersKept", "${date}_${frame_id}_${camera}_${file_id", "c", "f", 3,
                    "${date}_000003_${camera}_${file_id"},
        PatternCase{"CameraNameTextSeenByLaterPasses", "${camera_name}.fits", "${file_id}-${frame_id}", "F", 5,
                    "F-000005.fits"},
        PatternCase{"FileIdTextNotSeenByEarlierPass", "${file_id}.fits", "cam", "${camera_name}", 5,
                    "${camera_name}.fits"},
        PatternCase{"InsertedTextNotSearchedByItsOwnPass", "${camera_name}+${camera_name}", "${camera_name}x", "f", 1,
                    "${camera_name}x+${camera_name}x"},
        PatternCase{"TimestampInsertedByFileId", "${file_id}", "c", "at_${timestamp}", 1, "at_<TS>"},
        PatternCase{"NoPlaceholders", "plain.fits", "c", "f", 1, "plain.fits"}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.name); });

TEST(PatternExpansionTime, TimestampIsUtcNowToTheMillisecond) {
  const long long before = nowMillis();
  const std::string name = expandPattern("${timestamp}", "c", "f", 0);
  const long long after = nowMillis();
  ASSERT_EQ(name.size(), 23u);
  // The file-name form uses "-" between hours, minutes and seconds.
  const std::string iso = name.substr(0, 13) + ":" + name.substr(14, 2) + ":" + name.substr(17);
  const long long at = utcMillis(iso);
  // The name is made between the two clock readings, so its time must lie within them.
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
}

TEST(IsoTimestamp, IsUtcNowWithMilliseconds) {
  const long long before = nowMillis();
  const std::string text = isoTimestamp();
  const long long after = nowMillis();
  const long long at = utcMillis(text);
  ASSERT_NE(at, -1) << text;
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
}

TEST(IsoTimestamp, TruncatesToTheMillisecond) {
  using namespace std::chrono;
  // 45,999 microseconds must give ".045": the helpers truncate, where rounding would give ".046".
  const system_clock::time_point when = system_clock::time_point(seconds(1740824430)) + microseconds(45999);
  EXPECT_EQ(vistar::server::isoTimestampAt(when), "2025-03-01T10:20:30.045");
  EXPECT_EQ(vistar::server::utcTextWithMillis(when, "%Y-%m-%dT%H-%M-%S"), "2025-03-01T10-20-30.045");
}

struct PolicyCase {
  const char* name;
  std::vector<std::string> files;  // existing regular files
  std::vector<std::string> dirs;   // existing directories
  const char* policy;
  const char* requested;
  const char* expected;
};
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class OverwritePolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(OverwritePolicy, ChoosesThePath) {
  const PolicyCase& c = GetParam();
  ScratchDir dir;
  for (const auto& file : c.files) std::ofstream(dir.path() / file) << "x";
  for (const auto& sub : c.dirs) fs::create_directories(dir.path() / sub);
  // Only the exact text "overwrite" keeps a taken name. Any other policy, including misspelled,
  // upper-case or empty ones, inserts "_NNN" before the last extension, using the first number
  // from 001 that is free. Directories count as taken names too.
  EXPECT_EQ(applyOverwritePolicy((dir.path() / c.requested).string(), c.policy), (dir.path() / c.expected).string());
  // Choosing a path changes nothing on disk.
  EXPECT_EQ(entryNames(dir.path()).size(), c.files.size() + c.dirs.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverwritePolicy,
    ::testing::Values(PolicyCase{"FreeName", {}, {}, "increment", "x.fits", "x.fits"},
                      PolicyCase{"Taken", {"x.fits"}, {}, "increment", "x.fits", "x_001.fits"},
                      PolicyCase{"TwoTaken", {"x.fits", "x_001.fits"}, {}, "increment", "x.fits", "x_002.fits"},
                      PolicyCase{"FirstFreeNumber", {"x.fits", "x_002.fits"}, {}, "increment", "x.fits", "x_001.fits"},
                      PolicyCase{"DirectoryCounts", {}, {"x.fits"}, "increment", "x.fits", "x_001.fits"},
                      PolicyCase{"Overwrite", {"x.fits"}, {}, "overwrite", "x.fits", "x.fits"},
                      PolicyCase{"MisspelledIsIncrement", {"x.fits"}, {}, "overwirte", "x.fits", "x_001.fits"},
                      PolicyCase{"UpperCaseIsIncrement", {"x.fits"}, {}, "Overwrite", "x.fits", "x_001.fits"},
                      PolicyCase{"EmptyIsIncrement", {"x.fits"}, {}, "", "x.fits", "x_001.fits"},
                      PolicyCase{"NoExtension", {"x"}, {}, "increment", "x", "x_001"},
                      PolicyCase{"LastExtensionOnly", {"x.tar.gz"}, {}, "increment", "x.tar.gz", "x.tar_001.gz"}),
    [](const ::testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

TEST(OverwritePolicyNumbers, GrowBeyondThreeDigits) {
  ScratchDir dir;
  std::ofstream(dir.path() / "x.fits") << "x";
  for (int i = 1; i <= 999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "x_%03d.fits", i);
    std::ofstream(dir.path() / name) << "x";
  }
  // With x_001 to x_999 all taken, the number grows to four digits instead of wrapping around.
  EXPECT_EQ(applyOverwritePolicy((dir.path() / "x.fits").string(), "increment"), (dir.path() / "x_1000.fits").string());
}

TEST(OverwritePolicyExists, BrokenSymbolicLinkCounts) {
  ScratchDir dir;
  // The link's target does not exist, yet the link itself occupies the name, so the policy must
  // still move on to x_001.
  fs::create_symlink(dir.path() / "missing", dir.path() / "x.fits");
  EXPECT_EQ(applyOverwritePolicy((dir.path() / "x.fits").string(), "increment"), (dir.path() / "x_001.fits").string());
}

TEST(TemporaryPath, SameFolderHiddenAndNotAFitsName) {
  // The temporary file stays in the target's folder, gains a leading dot and ends in ".part", so
  // looksLikeFits does not match it.
  EXPECT_EQ(temporaryPathFor("/data/rec/x.fits"), "/data/rec/.x.fits.part");
  EXPECT_EQ(temporaryPathFor("rel/Vistar_000001.fit"), "rel/.Vistar_000001.fit.part");
  for (const char* name : {"a.fits", "a.fit", "a.fts"}) {
    EXPECT_FALSE(looksLikeFits(fs::path(temporaryPathFor(name)).filename().string())) << name;
  }
}

}  // namespace
}  // namespace vistar::test
