// Publication pacing: when a frame offered to the live view is published, and which one,
// on a timeline of offers and publishing passes at given monotonic times.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "live/publication_pacer.hpp"

using vistar::server::DataFrame;
using vistar::server::DataFramePtr;
using vistar::server::PublicationPacer;

namespace {

DataFramePtr frameWithId(std::int64_t id) {
  auto frame = std::make_shared<DataFrame>();
  frame->frame_id = id;
  return frame;
}

// A publishing pass at `time`: first the frame `offered` is offered (0: none), then the
// pacer is asked for a due frame, as the publisher thread does after each wake-up.
struct Pass {
  std::int64_t time;
  std::int64_t offered;
};

using Publication = std::pair<std::int64_t, std::int64_t>;  // (time, frame id)

struct PacingCase {
  const char* name;
  std::int64_t interval;
  std::vector<Pass> passes;
  std::vector<Publication> published;
};

std::vector<Publication> runPasses(PublicationPacer& pacer, const std::vector<Pass>& passes) {
  std::vector<Publication> published;
  for (const Pass& pass : passes) {
    if (pass.offered != 0) pacer.offer(frameWithId(pass.offered));
    if (const auto frame = pacer.takeDue(pass.time)) published.emplace_back(pass.time, frame->frame_id);
  }
  return published;
}

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class PublicationPacing : public ::testing::TestWithParam<PacingCase> {};

}  // namespace

TEST_P(PublicationPacing, PublishesTheNewestFrameAtOnceOrWhenTheIntervalHasPassed) {
  const PacingCase& c = GetParam();
  PublicationPacer pacer(c.interval);
  EXPECT_EQ(runPasses(pacer, c.passes), c.published);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, PublicationPacing,
    ::testing::Values(
        PacingCase{"FirstFrameGoesAtOnce", 200, {{5000, 1}}, {{5000, 1}}},
        // Each frame comes at least an interval after the last publication, at times
        // unrelated to any fixed grid, and is published when it comes.
        PacingCase{"FrameAfterAFullIntervalGoesAtOnce",
                   200,
                   {{0, 1}, {210, 2}, {417, 3}, {617, 4}, {1000, 5}},
                   {{0, 1}, {210, 2}, {417, 3}, {617, 4}, {1000, 5}}},
        PacingCase{"FrameExactlyOneIntervalLaterGoesAtOnce", 200, {{0, 1}, {200, 2}}, {{0, 1}, {200, 2}}},
        // A camera at the limit: one frame comes 60 late, the next ones on time again.
        // None of them waits: the late publication does not push the later slots back.
        PacingCase{"AtTheLimitALateFrameDelaysNoLaterOne",
                   200,
                   {{0, 1}, {200, 2}, {460, 3}, {600, 4}, {800, 5}, {1000, 6}},
                   {{0, 1}, {200, 2}, {460, 3}, {600, 4}, {800, 5}, {1000, 6}}},
        PacingCase{"AtTheLimitJitteredFramesAllGoAtOnce",
                   200,
                   {{0, 1}, {230, 2}, {390, 3}, {640, 4}, {790, 5}, {1010, 6}},
                   {{0, 1}, {230, 2}, {390, 3}, {640, 4}, {790, 5}, {1010, 6}}},
        // Faster frames: a frame before its slot waits for it and is published at the
        // slot, not later. The first slot after the first publication is half an
        // interval later, then the slots are an interval apart.
        PacingCase{"FasterFramesWaitForTheirSlot",
                   200,
                   {{0, 1}, {50, 2}, {99, 0}, {100, 0}, {150, 3}, {260, 4}, {299, 0}, {300, 0}},
                   {{0, 1}, {100, 2}, {300, 4}}},
        // Frames every 50 against an interval of 200: one publication per slot, each of
        // the newest frame offered by then; the frames in between are skipped.
        PacingCase{"FasterFramesAreThinnedToTheNewest",
                   200,
                   {{0, 1}, {50, 2}, {100, 3}, {150, 4}, {200, 5}, {250, 6}, {300, 7}, {350, 8}, {400, 9}, {450, 10}},
                   {{0, 1}, {100, 3}, {300, 7}}},
        PacingCase{"NewerFrameReplacesTheHeldOne",
                   200,
                   {{0, 1}, {10, 2}, {20, 3}, {40, 4}, {60, 5}, {100, 0}},
                   {{0, 1}, {100, 5}}},
        // After a pause the slots start from the frame that ends it.
        PacingCase{"AfterAPauseTheSlotsStartAnew",
                   200,
                   {{0, 1}, {200, 2}, {1000, 3}, {1050, 4}, {1100, 5}, {1250, 0}, {1260, 6}, {1300, 0}},
                   {{0, 1}, {200, 2}, {1000, 3}, {1100, 5}, {1300, 6}}},
        // A publication more than half an interval late pushes the next slot back by
        // the excess: the frame at 600 waits until 650.
        PacingCase{"VeryLateFramePushesTheSlotsBack",
                   200,
                   {{0, 1}, {200, 2}, {550, 3}, {600, 4}, {649, 0}, {650, 0}},
                   {{0, 1}, {200, 2}, {550, 3}, {650, 4}}},
        PacingCase{"NothingHeldNothingPublished", 200, {{0, 1}, {300, 0}, {600, 0}}, {{0, 1}}},
        PacingCase{"NoLimitPublishesEveryFrame",
                   0,
                   {{0, 1}, {0, 2}, {1, 3}, {2, 4}},
                   {{0, 1}, {0, 2}, {1, 3}, {2, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PublicationPacer, TellsWhenTheHeldFrameIsDue) {
  PublicationPacer pacer(200);
  EXPECT_FALSE(pacer.dueTime().has_value()) << "nothing held";

  pacer.offer(frameWithId(1));
  ASSERT_TRUE(pacer.dueTime().has_value());
  EXPECT_NE(pacer.takeDue(-1000), nullptr) << "the first frame is due at any time";
  EXPECT_FALSE(pacer.dueTime().has_value()) << "nothing held after publishing";

  pacer.offer(frameWithId(2));
  EXPECT_EQ(pacer.dueTime(), std::optional<std::int64_t>(-900)) << "half an interval after the first publication";
  EXPECT_EQ(pacer.takeDue(-901), nullptr);
  EXPECT_NE(pacer.takeDue(-900), nullptr);
  pacer.offer(frameWithId(3));
  EXPECT_EQ(pacer.dueTime(), std::optional<std::int64_t>(-700)) << "one interval after the previous slot";
  EXPECT_EQ(pacer.takeDue(-701), nullptr);
  pacer.offer(frameWithId(4));
  EXPECT_EQ(pacer.dueTime(), std::optional<std::int64_t>(-700)) << "a newer frame keeps the slot";
  const auto taken = pacer.takeDue(-700);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->frame_id, 4);
}

TEST(PublicationPacer, KeepsToTheRateOnAnIrregularTimeline) {
  // Offers at irregular steps (7 to 96 apart), a pass after each. A frame coming an
  // interval or more after the last publication is published at once; every publication
  // is of the newest frame; no two publications are closer than half an interval; in
  // all, no more than (span + interval / 2) / interval + 1 publications.
  constexpr std::int64_t kInterval = 100;
  PublicationPacer pacer(kInterval);
  std::int64_t time = 0;
  std::vector<std::int64_t> times;
  for (std::int64_t id = 1; id <= 500; ++id) {
    time += 7 + (id * 37) % 90;
    pacer.offer(frameWithId(id));
    const auto frame = pacer.takeDue(time);
    if (times.empty() || time - times.back() >= kInterval) {
      ASSERT_NE(frame, nullptr) << "at " << time;
    }
    if (!frame) continue;
    EXPECT_EQ(frame->frame_id, id);
    if (!times.empty()) {
      EXPECT_GE(time - times.back(), kInterval / 2) << "at " << time;
    }
    times.push_back(time);
  }
  ASSERT_GT(times.size(), 2u);
  const std::int64_t span = times.back() - times.front();
  EXPECT_LE(static_cast<std::int64_t>(times.size()), (span + kInterval / 2) / kInterval + 1);
  EXPECT_GT(static_cast<std::int64_t>(times.size()), span / kInterval / 2);
}
