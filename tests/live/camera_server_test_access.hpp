#pragma once
// Test access to the camera server's components: queue frames as the capture thread
// does, play the recorder, and look at the latest image and the client set.

#include <vector>

#include "acquisition/acquisition_statistics.hpp"
#include "acquisition/frame_channel.hpp"
#include "live/publisher.hpp"
#include "recording/recording_hand_off.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {

class CameraServerTestAccess {
 public:
  static FrameChannel& frames(CameraServer& server) { return *server.frames_; }
  static Publisher& publisher(CameraServer& server) { return *server.publisher_; }
  static RecordingHandOff& recording(CameraServer& server) { return *server.recording_hand_off_; }
  static AcquisitionStatistics& statistics(CameraServer& server) { return *server.statistics_; }
  static std::shared_ptr<CameraController> controller(CameraServer& server) { return server.controller(); }

  // Pushes the frames and signals once, so the publisher finds them all at one wake-up.
  static void queueFrames(CameraServer& server, const std::vector<DataFramePtr>& frames) {
    server.frames_->pushAll(frames);
  }

  // Opens or closes the recording hand-off as a recording session would.
  static void setRecording(CameraServer& server, bool active, std::int32_t max_frames_buffer = 100,
                           bool skip_silently = true) {
    if (active) {
      server.recording_hand_off_->open(max_frames_buffer, skip_silently);
    } else {
      server.recording_hand_off_->close();
    }
  }

  static std::size_t recordingQueueSize(CameraServer& server) { return recording(server).channel().size(); }

  // Pops everything from the recording queue, oldest first.
  static std::vector<DataFramePtr> takeRecorded(CameraServer& server) {
    std::vector<DataFramePtr> frames;
    DataFramePtr frame;
    while (recording(server).channel().queue().Pop(frame)) frames.push_back(std::move(frame));
    return frames;
  }
};

}  // namespace vistar::server
