// The header keywords a recording session takes from the camera: one read of each
// parameter, written only when the camera has it and it reads as the keyword's kind.

#include <algorithm>

#include "recording/camera_keywords.hpp"
#include "scripted_camera_fixture.hpp"

namespace vistar::test {
namespace {

using server::HeaderKeyword;
using server::KeywordValue;

using CameraKeywords = ScriptedCameraTest;

std::vector<std::string> namesOf(const server::HeaderKeywords& keywords) {
  std::vector<std::string> names;
  for (const HeaderKeyword& keyword : keywords) names.push_back(keyword.name);
  return names;
}

TEST_F(CameraKeywords, EachParameterIsReadOnceAndAnAbsentOneIsLeftOut) {
  server::CameraController& camera = connected();
  {
    std::lock_guard<std::mutex> lock(journal_->mutex);
    journal_->read_errors["DeviceTemperature"] = "no such feature";
    journal_->record_reads = true;
    journal_->calls.clear();
  }
  // The scripted camera reads every other parameter as the whole number 7.
  const server::HeaderKeywords keywords = server::readCameraKeywords(camera);
  EXPECT_EQ(namesOf(keywords),
            (std::vector<std::string>{"GAIN", "XBINNING", "YBINNING", "XORGSUBF", "YORGSUBF", "INSTRUME"}));
  ASSERT_EQ(keywords.size(), 6u);
  EXPECT_EQ(keywords[0].value, KeywordValue(7.0)) << "GAIN is a real";
  EXPECT_EQ(keywords[1].value, KeywordValue(std::int64_t{7})) << "XBINNING is a whole number";
  EXPECT_EQ(keywords[5].value, KeywordValue(std::string("7"))) << "INSTRUME is a text";
  EXPECT_EQ(keywords[0].comment, "Camera gain");
  EXPECT_EQ(journal_->callsSnapshot(),
            (std::vector<std::string>{"read Gain", "read BinningHorizontal", "read BinningVertical", "read OffsetX",
                                      "read OffsetY", "read DeviceTemperature", "read DeviceModelName"}));
}

TEST_F(CameraKeywords, NothingIsReadFromACameraThatIsNotConnected) {
  server::CameraController& camera = makeController();
  {
    std::lock_guard<std::mutex> lock(journal_->mutex);
    journal_->record_reads = true;
  }
  EXPECT_TRUE(server::readCameraKeywords(camera).empty());
  const std::vector<std::string> calls = journal_->callsSnapshot();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("read ", 0) == 0; }), 0);
}

}  // namespace
}  // namespace vistar::test
