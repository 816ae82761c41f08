// Header keywords in a recording session on a running server: the camera's, the
// configured ones and the start request's (which win by name) in every image header; a
// refused keyword starts nothing.

#include <map>

#include "session_fixture.hpp"

namespace vistar::test {
namespace {

using server::KeywordValue;

// name -> value as the card writes it, of every keyword of HDU `hdu` (1-based).
std::map<std::string, std::string> headerValues(const fs::path& file, int hdu) {
  // Keyed by name, so a name that appears on several cards keeps the value of the last one read; a
  // file that cannot be opened gives an empty map, and every expected keyword then reads as
  // absent.
  std::map<std::string, std::string> values;
  fitsfile* fits = nullptr;
  int status = 0;
  if (fits_open_file(&fits, file.c_str(), READONLY, &status) != 0) return values;
  int type = 0, count = 0;
  // These calls share one status: the loop runs only while it is 0, so reading stops at the first
  // card that fails.
  fits_movabs_hdu(fits, hdu, &type, &status);
  fits_get_hdrspace(fits, &count, nullptr, &status);
  for (int i = 1; i <= count && status == 0; ++i) {
    // Cleared for each card so a failed read leaves no text from the card before.
    char name[FLEN_KEYWORD] = "", value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    fits_read_keyn(fits, i, name, value, comment, &status);
    values[name] = value;
  }
  // A status of its own, so the file is closed even when an earlier call failed.
  int ignored = 0;
  fits_close_file(fits, &ignored);
  return values;
}

class SessionKeywords : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    // Set after the base SetUp and before any server starts, so every session in these tests sees
    // both keywords.
    config_.recording.keywords = {{"TELESCOP", KeywordValue(std::string("C14"))},
                                  {"OBSERVER", KeywordValue(std::string("site"))}};
  }
};

TEST_F(SessionKeywords, CameraConfiguredAndRequestedKeywordsAreInEveryHduAndTheRequestWins) {
  startAcquiring();
  // A string with an apostrophe, a float, an integer and a logical, one of each kind of value the
  // request can carry.
  const std::string answer = post("/recording/start", R"({"format":"fits:mef","nb_of_frames":3,
      "keywords":{"OBSERVER":"Ann O'Neil","AIRMASS":1.25,"EQUINOX":2000,"FLAT":false}})");
  ASSERT_NE(answer.find(R"("status":"ok")"), std::string::npos) << answer;
  ASSERT_TRUE(waitForIdle());
  const auto files = fitsFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fitsverifyErrors(files[0]), "");
  // Three frames in the multi-extension layout give HDUs 1 to 3, and every one of them must carry
  // all the keywords.
  for (int hdu = 1; hdu <= 3; ++hdu) {
    SCOPED_TRACE("HDU " + std::to_string(hdu));
    const std::map<std::string, std::string> values = headerValues(files[0], hdu);
    // The configured TELESCOP, the request's OBSERVER over the configured one, then the
    // camera's: the emulator has every camera keyword's parameter (no binning, no offset).
    const std::map<std::string, std::string> expected = {
        {"TELESCOP", "'C14     '"}, {"OBSERVER", "'Ann O''Neil'"}, {"AIRMASS", "1.25"}, {"EQUINOX", "2000"},
        {"FLAT", "F"},              {"INSTRUME", "'Vistar Emulator'"}, {"XBINNING", "1"}, {"YBINNING", "1"},
        {"XORGSUBF", "0"},          {"YORGSUBF", "0"}};
    for (const auto& [name, value] : expected) {
      EXPECT_EQ(values.count(name) ? values.at(name) : "(absent)", value) << name;
    }
    // Only present: their values come from the emulated camera and are not fixed.
    EXPECT_EQ(values.count("GAIN"), 1u);
    EXPECT_EQ(values.count("CCD-TEMP"), 1u);
  }
  // Seven, as many as the camera keywords checked above.
  EXPECT_TRUE(logged("INFO", "Recording: 7 of 7 header keywords read from the camera"));
}

TEST_F(SessionKeywords, ARefusedKeywordStartsNothingAndLeavesARunningSessionAlone) {
  startAcquiring();
  EXPECT_EQ(post("/recording/start", R"({"directory":"night","keywords":{"OBJECT":"M31","NAXIS2":5}})"),
            R"({"status":"error","message":"Invalid keyword 'NAXIS2': the name describes the file's structure"})");
  EXPECT_FALSE(recording());
  // Nothing was made, not even the requested folder "night".
  EXPECT_EQ(entryCount(root_), 0u);

  // An endless session (0 frames) stays running, so the next start meets an active session.
  ASSERT_NE(post("/recording/start", R"({"format":"fits:mef","nb_of_frames":0})").find(R"("status":"ok")"),
            std::string::npos);
  EXPECT_EQ(post("/recording/start", R"({"keywords":{"GAIN":2}})"),
            R"({"status":"error","message":"Invalid keyword 'GAIN': the recorder writes this keyword itself"})");
  EXPECT_TRUE(recording()) << "the refused start stopped the running session";
  EXPECT_NE(post("/recording/stop").find("Recording stopped"), std::string::npos);
}

TEST_F(SessionKeywords, ConfigAnswerShowsTheConfiguredKeywordsLast) {
  startServer();
  const std::string config = get("/recording/config");
  // The keywords come in name order, OBSERVER before TELESCOP, although SetUp configures them the
  // other way round.
  const std::string tail = R"(,"min_free_space_mb":1024,"keywords":{"OBSERVER":"site","TELESCOP":"C14"}})";
  ASSERT_GE(config.size(), tail.size());
  EXPECT_EQ(config.substr(config.size() - tail.size()), tail) << config;
}

}  // namespace
}  // namespace vistar::test
