// The recording hand-off on its own: the queue's bounds (a frame count, or bytes when
// the count is 0 or less), the "buffer full" warning, and the frames lost before the
// hand-off (gaps in the frame ids, frames the capture could not take).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "acquisition/acquisition_statistics.hpp"
#include "capture_logger.hpp"
#include "recording/recording_hand_off.hpp"

namespace vistar::test {
namespace {

using server::AcquisitionStatistics;
using server::DataFrame;
using server::DataFramePtr;
using server::RecordingHandOff;

DataFramePtr frameWithId(std::int64_t id, std::size_t bytes = 16) {
  auto frame = std::make_shared<DataFrame>();
  frame->frame_id = id;
  frame->data.assign(bytes, 0);
  return frame;
}

class HandOffTest : public testing::Test {
 protected:
  void SetUp() override { log_ = &captureLog(nubra::fnd::kDebug); }

  void offer(const std::vector<std::int64_t>& ids, std::size_t bytes = 16) {
    for (std::int64_t id : ids) hand_off_.offer(frameWithId(id, bytes));
  }
  std::vector<std::int64_t> queuedIds() {
    std::vector<std::int64_t> ids;
    DataFramePtr frame;
    while (hand_off_.channel().queue().Pop(frame)) ids.push_back(frame->frame_id);
    return ids;
  }

  AcquisitionStatistics statistics_{server::StatisticsConfig{}};
  RecordingHandOff hand_off_{100, true, statistics_};
  CaptureLogger* log_ = nullptr;
};

struct WarningCase {
  const char* name;
  bool skip_silently;
  double backdate_seconds;  // how long ago the last warning was
  std::int32_t capacity;
  std::vector<std::int64_t> kept;
  bool warned;
  std::int32_t dropped_counter_after;  // the warning starts the count again
};

class HandOffWarning : public HandOffTest, public testing::WithParamInterface<WarningCase> {};

TEST_P(HandOffWarning, FullQueueDropsTheOldestCountsItAndWarnsOnlyAfterTenSecondsUnlessSilent) {
  const WarningCase& c = GetParam();
  hand_off_.backdateWarning(c.backdate_seconds);
  hand_off_.open(c.capacity, c.skip_silently);
  offer({1, 2, 3});
  const auto dropped = static_cast<std::uint64_t>(3 - c.kept.size());
  EXPECT_EQ(queuedIds(), c.kept);
  EXPECT_EQ(statistics_.framesDroppedRecording(), dropped);
  EXPECT_EQ(log_->contains("Recording buffer full: " + std::to_string(dropped) + " frames dropped in the last 11."),
            c.warned);
  EXPECT_EQ(hand_off_.droppedFrames(), c.dropped_counter_after);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, HandOffWarning,
    testing::Values(WarningCase{"WarnsAfterTenSeconds", false, 11.0, 2, {2, 3}, true, 0},
                    WarningCase{"Silent", true, 11.0, 2, {2, 3}, false, 1},
                    WarningCase{"WaitsTenSecondsSinceTheLastWarning", false, 0.0, 1, {3}, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandOffTest, ClosedHandOffTakesAndCountsNothing) {
  offer({1, 5});
  hand_off_.countCaptureDrop();
  EXPECT_EQ(hand_off_.channel().size(), 0u);
  EXPECT_EQ(hand_off_.captureDrops(), 0);
}

struct GapCase {
  const char* name;
  std::vector<std::int64_t> ids;
  std::int64_t capture_drops;
};

class HandOffGaps : public HandOffTest, public testing::WithParamInterface<GapCase> {};

TEST_P(HandOffGaps, MissingFrameIdsCountAsCaptureDrops) {
  hand_off_.open(100, true);
  offer(GetParam().ids);
  EXPECT_EQ(hand_off_.captureDrops(), GetParam().capture_drops);
  EXPECT_EQ(queuedIds(), GetParam().ids);  // every frame offered is queued
}

INSTANTIATE_TEST_SUITE_P(
    Ids, HandOffGaps,
    testing::Values(GapCase{"Consecutive", {7, 8, 9, 10}, 0},
                    GapCase{"TwoGaps", {5, 6, 9, 10, 12}, 3},
                    GapCase{"CountingStartsAgain", {40, 41, 1, 2, 4}, 1},  // a restarted camera, then one lost
                    GapCase{"RepeatedId", {3, 3, 4}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandOffTest, OpeningStartsTheCaptureCountAgainAndUntakenFramesCount) {
  hand_off_.open(100, true);
  offer({1, 4});
  hand_off_.countCaptureDrop();
  EXPECT_EQ(hand_off_.captureDrops(), 3);
  hand_off_.close();
  hand_off_.open(100, true);
  offer({10, 11});  // no gap from the previous session's last frame
  EXPECT_EQ(hand_off_.captureDrops(), 0);
}

class HandOffByteBound : public HandOffTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(HandOffByteBound, NoFrameCountBoundKeepsAsManyFramesAsTheBytesHold) {
  hand_off_.open(GetParam(), true, 3000);
  offer({1, 2, 3, 4, 5}, 1000);
  EXPECT_EQ(queuedIds(), (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(statistics_.framesDroppedRecording(), 2u);
  // Frames larger than the whole bound still get a place, one at a time.
  offer({6, 7}, 5000);
  EXPECT_EQ(queuedIds(), (std::vector<std::int64_t>{7}));
}

INSTANTIATE_TEST_SUITE_P(Capacities, HandOffByteBound, testing::Values(0, -1));

TEST_F(HandOffTest, NoFrameCountBoundIsNotACapacityOfOne) {
  hand_off_.open(0, true);  // the default byte bound
  for (std::int64_t id = 1; id <= 50; ++id) hand_off_.offer(frameWithId(id));
  EXPECT_EQ(hand_off_.channel().size(), 50u);
  EXPECT_EQ(statistics_.framesDroppedRecording(), 0u);
}

}  // namespace
}  // namespace vistar::test
