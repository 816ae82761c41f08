#pragma once
// A recording session: the recorder thread takes the frames of the recording hand-off
// and writes them with a FitsRecorder, from an immediate, delayed or scheduled start
// until a frame, time or size limit is reached or the session is stopped. Starts and
// stops are serialised; a stop returns when the session's files are complete.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vistar/server/header_keyword.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class FitsRecorder;
class FreeSpaceGuard;
class InterruptedRecordings;
class RecordingHandOff;

class RecordingSession {
 public:
  // What /recording/status shows.
  struct Progress {
    bool recording = false;
    bool waiting = false;
    double wait_remaining = 0.0;  // seconds
    std::int32_t frames_done = 0;
    std::int32_t frames_target = 0;
    std::uint64_t bytes_written = 0;
    double elapsed = 0.0;  // seconds since the recorder opened
    double eta = 0.0;
    std::int32_t drops = 0;
    std::int32_t write_errors = 0;
    std::string last_error;  // the latest failure's text, "" when none; kept until the next start
    std::int64_t drops_capture = 0;  // frames lost before the hand-off while the session ran
  };

  // `camera_keywords` reads the camera's header keywords; the recorder thread calls it
  // once as each session starts writing.
  RecordingSession(std::string camera_name, RecordingHandOff& hand_off,
                   std::function<HeaderKeywords()> camera_keywords = {});
  // Stops a session that still runs.
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // Starts a session with `config`, stopping and completing an active one first; gives
  // the frames that one recorded, or nothing when none was active. `capture_running`
  // is only reported in the log. The session's folder is opened beneath `recording_root`
  // (empty: the folder is its own root).
  std::optional<std::int32_t> start(const RecordingConfig& config, bool capture_running,
                                    const std::string& recording_root = {});
  // Stops the session: frames already handed off are still written, then the files
  // are completed. Returns when the recorder thread has ended.
  void stop();

  // Recovers the interrupted recordings beneath `directory` (see
  // interrupted_recordings.hpp); a session does so in its own folder before it starts.
  // Called when no session runs there.
  void recoverInterrupted(const std::string& directory);

  // A session is active (waiting or recording), or its thread still runs.
  bool isActive() const { return active_.load() || running_.load(); }
  Progress progress() const;
  // Frames written by every session since this one was made (never reset).
  std::uint64_t framesRecordedTotal() const { return frames_recorded_total_.load(); }
  // The files of the last finished session.
  std::vector<std::string> lastFiles() const;
  // While a recorder is open, the files of its session so far (a cube's file appears
  // when it is complete); otherwise the files of the last finished session.
  std::vector<std::string> sessionFiles() const;
  // Removes every entry equal to `path` from the last session's files (a deleted file).
  void removeLastFile(const std::string& path);
  // Replaces the first entry equal to `from` in the last session's files by `to` (a
  // moved file).
  void replaceLastFile(const std::string& from, const std::string& to);

 private:
  void stopLocked();
  void run(const RecordingConfig& config, const std::string& recording_root,
           std::optional<std::int64_t> start_at);
  // The system-clock time (ns since 1970) of a delayed or scheduled start; nothing for
  // an immediate one (also for a scheduled time that is past or does not parse).
  static std::optional<std::int64_t> delayedStart(const RecordingConfig& config);
  // Waits until the system-clock time `start_unix_ns`, publishing the time left; ends
  // the waiting state.
  void waitUntil(std::int64_t start_unix_ns);
  // Records every queued frame; true when a limit ended the session.
  bool recordQueuedFrames(FitsRecorder& recorder, const RecordingConfig& config, FreeSpaceGuard& guard);
  // Ends the session (like a reached limit) when the guard finds too little free space.
  bool freeSpaceLow(FreeSpaceGuard& guard, bool new_file);
  bool limitReached(const FitsRecorder& recorder, const RecordingConfig& config) const;
  // Publishes the recorder's newest file for sessionFiles(), if it has a new one.
  void publishNewestFile(const FitsRecorder& recorder);
  void reportWriteErrors(bool final_report);
  void setLastError(std::string text);
  // After the recorder closed: the counts become what its files hold.
  void takeFinalCounts(const FitsRecorder& recorder);

  const std::string camera_name_;
  RecordingHandOff& hand_off_;
  const std::function<HeaderKeywords()> camera_keywords_;
  const std::unique_ptr<InterruptedRecordings> interrupted_;

  std::mutex control_mutex_;  // serialises start() and stop()
  std::thread thread_;        // started and joined under control_mutex_

  // Flags and counters, read without a lock by progress().
  std::atomic<bool> active_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<double> wait_remaining_{0.0};
  std::atomic<std::int32_t> frames_done_{0};
  std::atomic<std::int32_t> frames_target_{0};
  std::atomic<std::uint64_t> bytes_written_{0};
  std::atomic<std::int32_t> write_errors_{0};
  std::atomic<std::int64_t> recording_start_{0};  // monotonic ns; 0 until the recorder opened
  std::atomic<std::uint64_t> frames_recorded_total_{0};

  // Wakes a waiting recorder thread when the session is stopped.
  std::mutex wake_mutex_;
  std::condition_variable wake_;

  // Recorder thread only: write failures not yet logged, and when they were last logged.
  std::int32_t unreported_write_errors_ = 0;
  std::int64_t last_write_error_report_ = 0;

  // Recorder thread only: the newest file published to session_files_.
  std::string newest_published_file_;

  mutable std::mutex last_error_mutex_;  // guards last_error_
  std::string last_error_;

  mutable std::mutex last_files_mutex_;  // guards last_files_, session_files_ and recorder_open_
  std::vector<std::string> last_files_;
  std::vector<std::string> session_files_;  // the open recorder's files so far
  bool recorder_open_ = false;
};

}  // namespace vistar::server
