// Drop accounting of the frame queue: the capture component runs on the emulator with
// nobody draining its queue, so every frame beyond the queue's capacity pushes out the
// oldest one. And a camera error that ends capture, on a running server.

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/capture.hpp"
#include "acquisition/frame_channel.hpp"
#include "server_fixture.hpp"
#include "vistar/server/camera_controller.hpp"

namespace vistar::test {
namespace {

using server::AcquisitionStatistics;
using server::Capture;
using server::FrameChannel;

// A capture component with a queue nobody reads, on the connected emulator at 100 fps.
class UndrainedCapture : public testing::Test {
 protected:
  void SetUp() override { log_ = &captureLog(nubra::fnd::kDebug); }
  void TearDown() override {
    if (capture_) capture_->stop(capture_->lockControl());
    if (camera_) camera_->disconnect();
  }

  void start(std::int32_t queue_size, bool skip_silently) {
    config_.acquisition.frame_queue_size = queue_size;
    config_.acquisition.skip_silently = skip_silently;
    config_.set_values["AcquisitionFrameRate"] = "100";
    camera_ = std::make_shared<server::CameraController>(config_);
    ASSERT_TRUE(camera_->connect());
    camera_->applySetValues();
    frames_ = std::make_unique<FrameChannel>("frame_queue", queue_size);
    statistics_ = std::make_unique<AcquisitionStatistics>(config_.statistics);
    capture_ = std::make_unique<Capture>(config_.acquisition, *frames_, *statistics_);
    camera_->startAcquisition();
    capture_->start(capture_->lockControl(), camera_);
  }

  std::string statistics() { return statistics_->json(capture_->isRunning(), frames_->size(), config_.acquisition.frame_queue_size); }

  bool waitForFrames(double count) {
    return eventually([&] { return member(statistics(), "frames_total") >= count; });
  }

  server::ServerConfig config_ = emulatorConfig();
  std::shared_ptr<server::CameraController> camera_;
  std::unique_ptr<FrameChannel> frames_;
  std::unique_ptr<AcquisitionStatistics> statistics_;
  std::unique_ptr<Capture> capture_;
  CaptureLogger* log_ = nullptr;
};

TEST_F(UndrainedCapture, FullQueueDropsTheOldestFrameAndCountsIt) {
  start(2, false);  // the capture thread reports its own count
  ASSERT_TRUE(waitForFrames(8));
  capture_->stop(capture_->lockControl());

  const std::string stats = statistics();
  const double frames = member(stats, "frames_total");
  const double dropped = member(stats, "frames_dropped_capture");
  EXPECT_EQ(member(stats, "queue_capacity"), 2);
  EXPECT_EQ(member(stats, "queue_occupancy"), 2) << stats;
  EXPECT_EQ(frames_->size(), 2u);
  // Every frame but the two still queued was pushed out and counted.
  EXPECT_EQ(dropped, frames - 2) << stats;
  EXPECT_TRUE(log_->contains("Frame queue: " + std::to_string(static_cast<int>(dropped)) +
                             " frames dropped before capture stopped"));
  EXPECT_EQ(member(stats, "frames_dropped_recording"), 0);
  // The frames left are the newest ones, in capture order.
  server::DataFramePtr first;
  server::DataFramePtr second;
  ASSERT_TRUE(frames_->queue().Pop(first));
  ASSERT_TRUE(frames_->queue().Pop(second));
  EXPECT_EQ(second->frame_id, first->frame_id + 1);
}

TEST_F(UndrainedCapture, DropsAreReportedOnceWhenNotSkippedSilently) {
  start(1, false);
  ASSERT_TRUE(waitForFrames(5));
  capture_->stop(capture_->lockControl());
  // Fewer than 10 s passed, so the drops are reported once, when capture stops.
  EXPECT_EQ(log_->count("frames dropped before capture stopped"), 1u);
  EXPECT_FALSE(log_->contains("Frame queue full:"));
}

TEST_F(UndrainedCapture, DropsAreNotReportedWhenSkippedSilently) {
  start(1, true);
  ASSERT_TRUE(waitForFrames(5));
  capture_->stop(capture_->lockControl());
  EXPECT_GE(member(statistics(), "frames_dropped_capture"), 3);
  EXPECT_FALSE(log_->contains("frames dropped"));
}

using CaptureQueue = ServerTest;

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
