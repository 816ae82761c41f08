// The publisher thread: drain order, raw-size check, odd frames in JPEG mode and the
// rate limit; it never hands frames to the recording (the capture thread does).

#include <gtest/gtest.h>

#include "live_view_fixture.hpp"

using namespace std::chrono_literals;
using namespace vistar::test;
using nubra::fnd::DataType;
namespace dt = nubra::fnd::datatype;

namespace {

class PublisherTest : public LiveViewTest {};

}  // namespace

TEST_F(PublisherTest, FramesQueuedAtOneWakeUpAreTakenAtOnceAndOnlyTheNewestIsPublished) {
  auto& server = startServer(liveViewConfig());
  Access::setRecording(server, true);
  Access::queueFrames(server, {makeByteFrame(1), makeByteFrame(2), makeByteFrame(3)});

  ASSERT_TRUE(waitForLatest(3));
  EXPECT_EQ(Access::statistics(server).framesPublished(), 1u);
  EXPECT_EQ(Access::frames(server).size(), 0u);
  // Recording takes its frames from the capture thread, never from the live view.
  EXPECT_EQ(Access::recordingQueueSize(server), 0u);
}

TEST_F(PublisherTest, EveryFrameQueuedOneByOneIsPublished) {
  // A lost wake-up would leave a frame in the queue and time out here.
  auto& server = startServer(liveViewConfig());
  for (std::int64_t id = 1; id <= 300; ++id) {
    Access::queueFrames(server, {makeByteFrame(id)});
    ASSERT_TRUE(waitForLatest(id)) << "frame " << id;
  }
  EXPECT_EQ(Access::statistics(server).framesPublished(), 300u);
}

TEST_F(PublisherTest, RateLimitMergesFramesArrivingWithinOneInterval) {
  ServerConfig config = liveViewConfig();
  config.web_interface.max_fps = 1;  // one publication per second
  auto& server = startServer(config);

  const auto first_queued = std::chrono::steady_clock::now();  // the next publication is half a second after this, or later
  Access::queueFrames(server, {makeByteFrame(1)});
  ASSERT_TRUE(waitForLatest(1));
  // Two separate pushes within the interval: both are taken from the queue at once,
  // while the live image waits for the next publishing time and then shows the newest.
  Access::queueFrames(server, {makeByteFrame(2)});
  Access::queueFrames(server, {makeByteFrame(3)});
  ASSERT_TRUE(waitUntil([&] { return Access::frames(server).size() == 0; }));
  const std::int64_t latest = Access::publisher(server).latestFrameId();
  if (std::chrono::steady_clock::now() - first_queued < std::chrono::milliseconds(450)) {
    EXPECT_EQ(latest, 1);
  }
  ASSERT_TRUE(waitForLatest(3));
  EXPECT_EQ(Access::statistics(server).framesPublished(), 2u);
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
  Access::queueFrames(server, {makeFrame(7, c.width, c.height, c.type, c.bytes)});
  // Published, or refused with its warning.
  ASSERT_TRUE(waitUntil([&] { return c.published ? Access::publisher(server).latestFrameId() == 7 : log_->contains(c.warning); }));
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
  Access::queueFrames(server, {makeFrame(9, c.width, c.height, c.type, c.bytes), makeByteFrame(10)});
  ASSERT_TRUE(waitForLatest(10));
  Access::queueFrames(server, {makeFrame(11, c.width, c.height, c.type, c.bytes)});
  Access::queueFrames(server, {makeByteFrame(12)});
  ASSERT_TRUE(waitForLatest(12));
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
