// The publisher thread: drain order, recording hand-off, raw-size check, odd frames
// in JPEG mode and the rate limit.

#include <gtest/gtest.h>

#include "live_view_fixture.hpp"

using namespace std::chrono_literals;
using namespace vistar::test;
using nubra::fnd::DataType;
namespace dt = nubra::fnd::datatype;

namespace {

std::vector<std::int64_t> idsOf(const std::vector<DataFramePtr>& frames) {
  std::vector<std::int64_t> ids;
  for (const auto& frame : frames) ids.push_back(frame->frame_id);
  return ids;
}

class PublisherTest : public LiveViewTest {};

}  // namespace

TEST_F(PublisherTest, FramesQueuedAtOneWakeUpAllReachTheRecorderInOrderAndOnlyTheNewestIsPublished) {
  auto& server = startServer(liveViewConfig());
  Access::setRecording(server, true);
  Access::queueFrames(server, {makeByteFrame(1), makeByteFrame(2), makeByteFrame(3)});

  ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == 3; }));
  // The newest frame is published before it is handed to the recorder.
  EXPECT_EQ(Access::publisher(server).latestFrameId(), 3);
  EXPECT_EQ(Access::statistics(server).framesPublished(), 1u);
  EXPECT_EQ(idsOf(Access::takeRecorded(server)), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(PublisherTest, NothingGoesToTheRecordingQueueWithoutARecording) {
  auto& server = startServer(liveViewConfig());
  Access::queueFrames(server, {makeByteFrame(1), makeByteFrame(2)});
  ASSERT_TRUE(waitForLatest(2));
  EXPECT_EQ(Access::recordingQueueSize(server), 0u);
}

TEST_F(PublisherTest, EveryFrameQueuedOneByOneIsPublishedAndRecorded) {
  // A lost wake-up would leave a frame in the queue and time out here.
  ServerConfig config = liveViewConfig();
  config.recording.max_frames_buffer = 1000;  // the recording queue's own capacity
  auto& server = startServer(config);
  Access::setRecording(server, true, 1000);
  for (std::int64_t id = 1; id <= 300; ++id) {
    Access::queueFrames(server, {makeByteFrame(id)});
    ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == static_cast<std::size_t>(id); }))
        << "frame " << id;
  }
  EXPECT_EQ(Access::publisher(server).latestFrameId(), 300);
  const auto recorded = idsOf(Access::takeRecorded(server));
  ASSERT_EQ(recorded.size(), 300u);
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i], static_cast<std::int64_t>(i + 1));
}

TEST_F(PublisherTest, RateLimitMergesFramesArrivingWithinOneInterval) {
  ServerConfig config = liveViewConfig();
  config.web_interface.max_fps = 1;  // one publication per second
  auto& server = startServer(config);
  Access::setRecording(server, true);

  const auto first_queued = std::chrono::steady_clock::now();  // the next publication is half a second after this, or later
  Access::queueFrames(server, {makeByteFrame(1)});
  ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == 1; }));
  ASSERT_TRUE(waitForLatest(1));
  // Two separate pushes within the interval: both reach the recording at once, while
  // the live image waits for the next publishing time and then shows the newest.
  Access::queueFrames(server, {makeByteFrame(2)});
  Access::queueFrames(server, {makeByteFrame(3)});
  ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == 3; }));
  const std::int64_t latest = Access::publisher(server).latestFrameId();
  if (std::chrono::steady_clock::now() - first_queued < std::chrono::milliseconds(450)) {
    EXPECT_EQ(latest, 1);
  }
  ASSERT_TRUE(waitForLatest(3));
  EXPECT_EQ(Access::statistics(server).framesPublished(), 2u);
  EXPECT_EQ(idsOf(Access::takeRecorded(server)), (std::vector<std::int64_t>{1, 2, 3}));
}

struct RawFrameCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  DataType type;
  std::size_t bytes;
  bool published;
  const char* warning;  // expected WARNING text, or empty
};

class RawFrameCheck : public PublisherTest, public ::testing::WithParamInterface<RawFrameCase> {};

TEST_P(RawFrameCheck, PublishesOnlyFramesWhoseBufferMatchesTheirSize) {
  const RawFrameCase& c = GetParam();
  auto& server = startServer(liveViewConfig());
  Access::setRecording(server, true);
  Access::queueFrames(server, {makeFrame(7, c.width, c.height, c.type, c.bytes)});
  ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == 1; }));  // handed off either way
  EXPECT_EQ(Access::publisher(server).latestFrameId(), c.published ? 7 : -1);
  EXPECT_EQ(Access::statistics(server).framesPublished(), c.published ? 1u : 0u);
  if (c.published) {
    EXPECT_EQ(Access::publisher(server).latestImageBytes(), c.bytes);
  }
  if (*c.warning) {
    EXPECT_TRUE(log_->contains(c.warning)) << c.warning;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RawFrameCheck,
    ::testing::Values(
        RawFrameCase{"UInt16Exact", 100, 100, dt::UInt16, 20000, true, ""},
        RawFrameCase{"UInt16OneByteShort", 100, 100, dt::UInt16, 19999, false,
                     "Dropping inconsistent raw frame_id=7: 19999 bytes for 100x100 UInt16 frame (expected 20000)"},
        RawFrameCase{"DoubleTooLong", 3, 2, dt::Double, 49, false,
                     "Dropping inconsistent raw frame_id=7: 49 bytes for 3x2 Double frame (expected 48)"},
        RawFrameCase{"ComplexCountsOneBytePerPixel", 4, 4, dt::ComplexFloat, 16, true, ""},
        RawFrameCase{"ZeroSizeEmptyBuffer", 0, 0, dt::UInt16, 0, true, ""},
        RawFrameCase{"ZeroWidthWithBytes", 0, 5, dt::Byte, 5, false,
                     "Dropping inconsistent raw frame_id=7: 5 bytes for 0x5 Byte frame (expected 0)"},
        RawFrameCase{"NegativeSize", -10, -10, dt::UInt16, 200, false,
                     "Dropping raw frame_id=7 with a negative size -10x-10"},
        RawFrameCase{"HugeSizeSmallBuffer", 2147483647, 2147483647, dt::Double, 64, false,
                     "Dropping inconsistent raw frame_id=7: 64 bytes for 2147483647x2147483647 Double frame"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HandOffCase {
  const char* name;
  bool skip_silently;
  bool warned;
  std::int32_t dropped_counter_after;
};

class RecordingHandOff : public PublisherTest, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(RecordingHandOff, FullQueueDropsTheOldestCountsItAndWarnsUnlessSilent) {
  const HandOffCase& c = GetParam();
  startServer(liveViewConfig(), [](auto& s) { Access::recording(s).backdateWarning(11.0); });
  auto& server = *server_;
  Access::setRecording(server, true, 2, c.skip_silently);
  Access::queueFrames(server, {makeByteFrame(1), makeByteFrame(2), makeByteFrame(3)});
  ASSERT_TRUE(waitForLatest(3));
  ASSERT_TRUE(waitUntil([&] { return Access::statistics(server).framesDroppedRecording() == 1; }));
  EXPECT_EQ(idsOf(Access::takeRecorded(server)), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(log_->contains("Recording buffer full: 1 frames dropped in the last 11."), c.warned);
  EXPECT_EQ(Access::recording(server).droppedFrames(), c.dropped_counter_after);
}

INSTANTIATE_TEST_SUITE_P(Policies, RecordingHandOff,
                         ::testing::Values(HandOffCase{"Warns", false, true, 0},
                                           HandOffCase{"Silent", true, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherTest, RecordingQueueWarningWaitsTenSecondsSinceTheLastOne) {
  auto& server = startServer(liveViewConfig());  // last warning time: construction
  Access::setRecording(server, true, 1, false);
  Access::queueFrames(server, {makeByteFrame(1), makeByteFrame(2), makeByteFrame(3)});
  ASSERT_TRUE(waitUntil([&] { return Access::statistics(server).framesDroppedRecording() == 2; }));
  EXPECT_FALSE(log_->contains("Recording buffer full"));
  EXPECT_EQ(Access::recording(server).droppedFrames(), 2);
}

struct OddJpegCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  DataType type;
  std::size_t bytes;
};

class OddJpegFrame : public PublisherTest, public ::testing::WithParamInterface<OddJpegCase> {};

TEST_P(OddJpegFrame, IsHandledWithoutReadingPastTheBuffer) {
  // Run under AddressSanitizer: any read past a buffer aborts the test.
  const OddJpegCase& c = GetParam();
  ServerConfig config = liveViewConfig();
  config.web_interface.compression = "jpeg";
  auto& server = startServer(config);
  Access::setRecording(server, true);
  Access::queueFrames(server, {makeFrame(9, c.width, c.height, c.type, c.bytes), makeByteFrame(10)});
  ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == 2; }));
  Access::queueFrames(server, {makeFrame(11, c.width, c.height, c.type, c.bytes)});
  ASSERT_TRUE(waitUntil([&] { return Access::recordingQueueSize(server) == 3; }));
  EXPECT_EQ(idsOf(Access::takeRecorded(server)), (std::vector<std::int64_t>{9, 10, 11}));
}

INSTANTIATE_TEST_SUITE_P(Frames, OddJpegFrame,
                         ::testing::Values(OddJpegCase{"ZeroSize", 0, 0, dt::UInt16, 0},
                                           OddJpegCase{"ShortUInt16", 64, 64, dt::UInt16, 100},
                                           OddJpegCase{"ShortFloat", 64, 64, dt::Float, 3},
                                           OddJpegCase{"ShortByte", 64, 64, dt::Byte, 10},
                                           OddJpegCase{"NegativeSize", -4, 8, dt::UInt16, 64},
                                           OddJpegCase{"ComplexDouble", 8, 8, dt::ComplexDouble, 64},
                                           OddJpegCase{"StringType", 8, 8, dt::String, 2}),
                         [](const auto& info) { return std::string(info.param.name); });
