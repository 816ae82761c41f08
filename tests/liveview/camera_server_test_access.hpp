#pragma once
// Test access to the camera server's live-view internals: queue frames as the capture
// thread does, play the recorder, and look at the latest image and the client set.

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "vistar/server/camera_server.hpp"

namespace vistar::server {

class CameraServerTestAccess {
 public:
  // Pushes the frames and signals once, so the publisher finds them all at one wake-up.
  static void queueFrames(CameraServer& server, const std::vector<DataFramePtr>& frames) {
    {
      std::lock_guard<std::mutex> lock(server.publish_mutex_);
      for (const auto& frame : frames) server.frame_queue_.Push(frame);
    }
    server.publish_cv_.notify_one();
  }

  static void setRecording(CameraServer& server, bool active, std::int32_t max_frames_buffer = 100,
                           bool skip_silently = true) {
    server.recording_max_frames_buffer_.store(max_frames_buffer);
    server.recording_skip_silently_.store(skip_silently);
    server.recording_dropped_frames_.store(0);
    server.recording_active_.store(active);
  }

  // Moves the last recording-queue warning into the past; call before start().
  static void backdateRecordingWarning(CameraServer& server, double seconds) {
    server.last_recording_warning_time_ -= static_cast<std::int64_t>(seconds * 1e9);
  }

  static std::shared_ptr<CameraController> controller(CameraServer& server) { return server.controller(); }

  static std::size_t recordingQueueSize(CameraServer& server) { return server.recording_queue_.GetSize(); }

  // Pops everything from the recording queue, oldest first.
  static std::vector<DataFramePtr> takeRecorded(CameraServer& server) {
    std::vector<DataFramePtr> frames;
    DataFramePtr frame;
    while (server.recording_queue_.Pop(frame)) frames.push_back(std::move(frame));
    return frames;
  }

  static std::int32_t recordingDroppedFrames(CameraServer& server) { return server.recording_dropped_frames_.load(); }

  // Frame id of the latest image, or -1 before the first one.
  static std::int64_t latestFrameId(CameraServer& server) {
    std::lock_guard<std::mutex> lock(server.latest_image_mutex_);
    return server.latest_image_.frame ? server.latest_image_.frame->frame_id : -1;
  }

  static std::size_t latestImageBytes(CameraServer& server) {
    std::lock_guard<std::mutex> lock(server.latest_image_mutex_);
    return server.latest_image_.bytes.size();
  }

  static std::size_t streamClientCount(CameraServer& server) {
    std::lock_guard<std::mutex> lock(server.client_mutex_);
    return server.stream_clients_.size();
  }

  static std::uint64_t framesPublished(CameraServer& server) {
    std::lock_guard<std::mutex> lock(server.stats_mutex_);
    return server.stats_.frames_published;
  }

  static std::uint64_t framesDroppedRecording(CameraServer& server) {
    std::lock_guard<std::mutex> lock(server.stats_mutex_);
    return server.stats_.frames_dropped_recording;
  }
};

}  // namespace vistar::server
