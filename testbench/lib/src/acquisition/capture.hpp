#pragma once
// The capture thread: receives frames from the camera into recycled frame records,
// hands every one to the recording hand-off first (a recording never waits on the live
// view), then queues it on the frame channel for the live view (dropping the oldest
// when it is full) and records the acquisition statistics.
//
// The control lock serialises everything that starts, stops or joins the capture
// thread or starts and stops the camera's acquisition: the acquisition and connection
// endpoints and the parameter writes, which may stop and restart acquisition. The
// operations that need it take the caller's lock as proof.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/acquisition_pause.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class AcquisitionStatistics;
class CameraController;
class FrameChannel;
class RecordingHandOff;

class Capture {
 public:
  using ControlLock = std::unique_lock<std::mutex>;

  Capture(const AcquisitionConfig& config, FrameChannel& frames, RecordingHandOff& recording,
          AcquisitionStatistics& statistics);
  // Stops and joins the thread if it is still there.
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  ControlLock lockControl() { return ControlLock(control_mutex_); }

  // Starts the thread on `camera` unless it runs or the server is stopping; a thread
  // that ended by itself is joined first. Clears the frame queue, the statistics and the
  // last capture error. Throws std::runtime_error when the thread or its buffers cannot
  // be had (nothing is left running then).
  void start(const ControlLock& lock, std::shared_ptr<CameraController> camera);
  // Tells the thread to stop and joins it.
  void stop(const ControlLock& lock);
  // Tells the thread to stop without waiting for it (the caller joins it later).
  void requestStop(const ControlLock& lock);
  // Joins a thread that was told to stop or ended by itself.
  void join(const ControlLock& lock);

  // From here on no capture may start, until allowStarts().
  void refuseStarts(const ControlLock&) { stopping_ = true; }
  void allowStarts(const ControlLock&) { stopping_ = false; }
  bool startsRefused(const ControlLock&) const { return stopping_; }

  bool isRunning() const { return running_.load(); }
  // The camera error that ended the last capture, until the next start; empty otherwise.
  std::string captureError() const;
  // Marks a parameter write that may stop and restart the camera's acquisition, so
  // that the capture loop does not take the short stop for the end of acquisition.
  AcquisitionPause pause() { return AcquisitionPause(pauses_); }

 private:
  // What a running capture holds: the receive buffer and the recycled frame records.
  struct Buffers;
  void run(std::shared_ptr<CameraController> camera, std::unique_ptr<Buffers> buffers);
  // Ends capture after a camera error: the camera's acquisition is stopped, so that its
  // state is true, and the error is kept for the status answers.
  void endByCameraError(CameraController& camera, const std::string& message);
  // Waits until the monotonic time `until_ns` or a stop, whichever comes first.
  void pauseUntil(std::int64_t until_ns);
  // True when the camera has really ended its acquisition, not merely paused it.
  bool acquisitionEnded(const CameraController& camera) const;

  const AcquisitionConfig config_;
  FrameChannel& frames_;
  RecordingHandOff& recording_;
  AcquisitionStatistics& statistics_;

  std::mutex control_mutex_;
  bool stopping_ = false;  // guarded by control_mutex_
  std::thread thread_;     // started and joined under control_mutex_
  std::atomic<bool> running_{false};
  std::atomic<int> pauses_{0};
  std::mutex wake_mutex_;  // with wake_: ends the pacing pause at once on a stop
  std::condition_variable wake_;
  mutable std::mutex error_mutex_;  // guards error_
  std::string error_;
};

}  // namespace vistar::server
