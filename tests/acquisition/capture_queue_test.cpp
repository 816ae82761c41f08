// Drop accounting of the frame queue. The publisher drains the queue at most once a
// second here (web_interface.max_fps 1), so at 100 frames a second the queue overflows
// and every frame beyond its capacity pushes out the oldest one.

#include "server_fixture.hpp"

namespace vistar::test {
namespace {

using CaptureQueue = ServerTest;

TEST_F(CaptureQueue, FullQueueDropsTheOldestFrameAndCountsIt) {
  config_.acquisition.frame_queue_size = 2;
  config_.acquisition.skip_silently = false;  // the capture thread reports its own count
  config_.web_interface.max_fps = 1;
  config_.set_values["AcquisitionFrameRate"] = "100";
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(8));
  ASSERT_EQ(post("/acquisition/stop"), R"({"status":"ok","state":"idle","message":"Acquisition stopped"})");

  const std::string stats = get("/statistics/current");
  const double frames = member(stats, "frames_total");
  const double dropped = member(stats, "frames_dropped_capture");
  EXPECT_EQ(member(stats, "queue_capacity"), 2);
  EXPECT_EQ(member(stats, "queue_occupancy"), 2) << stats;
  EXPECT_GE(dropped, 1) << stats;
  // Every frame was either dropped, is still queued, or was taken by the publisher.
  const double taken = frames - dropped - 2;
  EXPECT_GE(taken, member(stats, "frames_published")) << stats;
  EXPECT_GE(member(stats, "frames_published"), 1) << stats;
  EXPECT_TRUE(log_->contains("Frame queue: " + std::to_string(static_cast<int>(dropped)) +
                             " frames dropped before capture stopped"));
  EXPECT_EQ(member(stats, "frames_dropped_recording"), 0);
}

TEST_F(CaptureQueue, DropsAreReportedWhenNotSkippedSilently) {
  config_.acquisition.frame_queue_size = 1;
  config_.acquisition.skip_silently = false;
  config_.set_values["AcquisitionFrameRate"] = "100";
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(waitForFrames(5));
  ASSERT_EQ(post("/acquisition/stop"), R"({"status":"ok","state":"idle","message":"Acquisition stopped"})");
  // Fewer than 10 s passed, so the drops are reported once, when capture stops.
  EXPECT_EQ(log_->count("frames dropped before capture stopped"), 1u);
  EXPECT_FALSE(log_->contains("Frame queue full:"));
}

TEST_F(CaptureQueue, CameraErrorEndsTheCaptureLoopAndANewStartJoinsIt) {
  config_.adapter.properties["fail_receive_after"] = "4";
  startServer();
  connectCamera();
  startAcquisition();
  EXPECT_TRUE(eventually([&] { return get("/statistics/current").find(R"("acquiring":false)") != std::string::npos; }));
  EXPECT_EQ(framesTotal(), 4);
  EXPECT_TRUE(logged("ERROR", "[ACQ] Capture stopped by a camera error: Emulator: frame transfer failed after 4 "
                              "frames (fault injected by fail_receive_after)"));
  // A new start joins the ended thread and captures again.
  startAcquisition();
  EXPECT_TRUE(logged("DEBUG", "[ACQ] startCapture: joining stale capture thread"));
}

}  // namespace
}  // namespace vistar::test
