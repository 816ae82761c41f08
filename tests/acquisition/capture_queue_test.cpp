// Drop accounting of the frame queue: the capture component runs on the emulator with
// nobody draining its queue, so every frame beyond the queue's capacity pushes out the
// oldest one; the recording hand-off still gets every frame. And a camera error that
// ends capture, on a running server.

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/capture.hpp"
#include "acquisition/frame_channel.hpp"
#include "recording/recording_hand_off.hpp"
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

  void start(std::int32_t queue_size, bool skip_silently, bool record = false) {
    config_.acquisition.frame_queue_size = queue_size;
    config_.acquisition.skip_silently = skip_silently;
    config_.set_values["AcquisitionFrameRate"] = "100";
    camera_ = std::make_shared<server::CameraController>(config_);
    ASSERT_TRUE(camera_->connect());
    camera_->applySetValues();
    frames_ = std::make_unique<FrameChannel>("frame_queue", queue_size);
    statistics_ = std::make_unique<AcquisitionStatistics>(config_.statistics);
    recording_ = std::make_unique<server::RecordingHandOff>(1000, true, *statistics_);
    if (record) recording_->open(1000, true);
    capture_ = std::make_unique<Capture>(config_.acquisition, *frames_, *recording_, *statistics_);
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
  std::unique_ptr<server::RecordingHandOff> recording_;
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

TEST_F(UndrainedCapture, TheRecordingGetsEveryFrameWhileTheLiveViewQueueDrops) {
  start(1, true, true);
  ASSERT_TRUE(waitForFrames(10));
  capture_->stop(capture_->lockControl());

  const std::string stats = statistics();
  ASSERT_GE(member(stats, "frames_dropped_capture"), 8) << stats;  // the live-view queue lost them
  std::vector<std::int64_t> ids;
  server::DataFramePtr frame;
  while (recording_->channel().queue().Pop(frame)) ids.push_back(frame->frame_id);
  ASSERT_EQ(static_cast<double>(ids.size()), member(stats, "frames_total"));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "at " << i;
  EXPECT_EQ(recording_->captureDrops(), 0);
  EXPECT_EQ(member(stats, "frames_dropped_recording"), 0);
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

TEST_F(CaptureQueue, CameraErrorEndsCaptureStopsTheCameraAndIsShownUntilTheNextStart) {
  config_.adapter.properties["fail_receive_after"] = "4";
  startServer();
  connectCamera();
  startAcquisition();
  EXPECT_TRUE(eventually([&] { return get("/statistics/current").find(R"("acquiring":false)") != std::string::npos; }));
  EXPECT_EQ(framesTotal(), 4);
  const std::string error = "Emulator: frame transfer failed after 4 frames (fault injected by fail_receive_after)";
  EXPECT_TRUE(logged("ERROR", "[ACQ] Capture stopped by a camera error: " + error));
  // The camera was stopped, so its state is true, and both answers say why.
  const std::string status = get("/status");
  EXPECT_NE(status.find(R"("state":"Idle")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"(,"capture_error":")" + error + "\"}"), std::string::npos) << status;
  const std::string stats = get("/statistics/current");
  EXPECT_NE(stats.find(R"(,"capture_error":")" + error + "\"}"), std::string::npos) << stats;
  // The figures of the ended run stay as they were.
  const double throughput = member(stats, "throughput_mbps");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(member(get("/statistics/current"), "throughput_mbps"), throughput);
  // A new start clears the error and captures again (the fault returns after four
  // frames of the new acquisition, so the error may only come back with them).
  startAcquisition();
  const bool error_shown = get("/status").find("capture_error") != std::string::npos;
  EXPECT_TRUE(!error_shown || framesTotal() >= 4);
  EXPECT_TRUE(eventually([&] { return framesTotal() >= 1; }));
}

TEST_F(CaptureQueue, StopEndsThePacingPauseAtOnce) {
  // At a quarter frame a second the capture thread pauses 3.2 s between polls once it
  // knows the frame interval; a stop must not wait for the pause to run out.
  config_.set_values["AcquisitionFrameRate"] = "0.25";
  startServer();
  connectCamera();
  startAcquisition();
  ASSERT_TRUE(eventually([&] { return framesTotal() >= 2; }, std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the next pause
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(post("/acquisition/stop"), R"({"status":"ok","state":"idle","message":"Acquisition stopped"})");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the stop waited for the pause";
}

// The process's address space limited to what it uses now plus a little, so that the
// capture's 32 MiB receive buffer cannot be had; the old limit comes back at the end.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t headroom) {
    getrlimit(RLIMIT_AS, &saved_);
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    rlimit limited = saved_;
    limited.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    active_ = setrlimit(RLIMIT_AS, &limited) == 0;
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

TEST_F(CaptureQueue, CaptureThatCannotStartAnswersAnErrorAndLeavesTheCameraStopped) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtimes reserve address space of their own";
#endif
  startServer();
  connectCamera();
  std::string answer;
  {
    AddressSpaceLimit limit(8 << 20);
    ASSERT_TRUE(limit.active());
    answer = post("/acquisition/start");
  }
  // Either the buffers or the thread cannot be had; both are answered, not fatal.
  EXPECT_EQ(answer.rfind(R"({"status":"error","message":"Cannot start )", 0), 0u) << answer;
  EXPECT_NE(get("/status").find(R"("state":"Idle")"), std::string::npos) << "the camera's acquisition was rolled back";
  EXPECT_NE(get("/statistics/current").find(R"("acquiring":false)"), std::string::npos);
  startAcquisition();  // with memory back, it starts
}

}  // namespace
}  // namespace vistar::test
