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
        // Each frame comes more than an interval after the last publication, at a time
        // unrelated to any fixed grid, and is published when it comes.
        PacingCase{"FrameAfterAFullIntervalGoesAtOnce",
                   200,
                   {{0, 1}, {210, 2}, {417, 3}, {617, 4}, {1000, 5}},
                   {{0, 1}, {210, 2}, {417, 3}, {617, 4}, {1000, 5}}},
        PacingCase{"FrameExactlyOneIntervalLaterGoesAtOnce", 200, {{0, 1}, {200, 2}}, {{0, 1}, {200, 2}}},
        // Within the interval a frame waits for the last publication plus the interval, and
        // is published then, not at a later slot.
        PacingCase{"EarlyFrameWaitsForTheIntervalOnly",
                   200,
                   {{0, 1}, {150, 2}, {199, 0}, {200, 0}, {260, 0}},
                   {{0, 1}, {200, 2}}},
        // The interval counts from the pass that published, even when it ran late.
        PacingCase{"IntervalCountsFromTheLatePublication",
                   200,
                   {{0, 1}, {100, 2}, {330, 0}, {500, 3}, {529, 0}, {530, 0}},
                   {{0, 1}, {330, 2}, {530, 3}}},
        // Frames every 50 against an interval of 200: one publication per interval, each
        // of the newest frame offered by then; the frames in between are skipped.
        PacingCase{"FasterFramesAreThinnedToTheNewest",
                   200,
                   {{0, 1}, {50, 2}, {100, 3}, {150, 4}, {200, 5}, {250, 6}, {300, 7}, {350, 8}, {400, 9}, {450, 10}},
                   {{0, 1}, {200, 5}, {400, 9}}},
        PacingCase{"NewerFrameReplacesTheHeldOne",
                   200,
                   {{0, 1}, {20, 2}, {40, 3}, {60, 4}, {200, 0}},
                   {{0, 1}, {200, 4}}},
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
  EXPECT_EQ(pacer.dueTime(), std::optional<std::int64_t>(-800));
  pacer.offer(frameWithId(3));
  EXPECT_EQ(pacer.dueTime(), std::optional<std::int64_t>(-800)) << "a newer frame keeps the due time";
}

TEST(PublicationPacer, SpacesPublicationsByAtLeastTheIntervalOnAnIrregularTimeline) {
  // Offers at irregular steps (7 to 96 apart), a pass after each: no two publications are
  // closer than the interval, each publishes the newest frame offered, and no due frame
  // is left held at a pass.
  constexpr std::int64_t kInterval = 100;
  PublicationPacer pacer(kInterval);
  std::int64_t time = 0;
  std::int64_t last_published = -kInterval;
  std::int64_t count = 0;
  for (std::int64_t id = 1; id <= 500; ++id) {
    time += 7 + (id * 37) % 90;
    const bool due_before_offer = time >= last_published + kInterval;
    pacer.offer(frameWithId(id));
    const auto frame = pacer.takeDue(time);
    ASSERT_EQ(frame != nullptr, due_before_offer) << "at " << time;
    if (!frame) continue;
    EXPECT_EQ(frame->frame_id, id);
    EXPECT_GE(time - last_published, kInterval);
    last_published = time;
    ++count;
  }
  EXPECT_GT(count, 1);
}
