/*
 * Runs one recording at a time on a dedicated recorder thread, under a session lock that start()
 * and stop() share. start() resets the shared counters, computes any delayed or scheduled start,
 * and launches run(). run() waits for that start time, opens a FitsRecorder, opens the hand-off
 * and polls it. Each batch of queued frames goes through recordQueuedFrames, which checks free
 * space and the frame, time and size limits. A stop, a limit or a write failure closes the
 * hand-off; run() then drains what remains, closes the recorder and publishes the final counts and
 * files. progress() and the file accessors read this state from other threads through atomics and
 * small mutexes.
 */
#include "recording/recording_session.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "nubra/fnd/log.hpp"
#include "nubra/fnd/thread_name.hpp"
#include "recording/free_space_guard.hpp"
#include "recording/interrupted_recordings.hpp"
#include "recording/recording_hand_off.hpp"
#include "vistar/common/time_now.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {
namespace {

// A waiting session is woken at least this often to refresh wait_remaining_.
constexpr auto kWaitSlice = std::chrono::milliseconds(250);
// This is the longest the recorder thread sleeps on an empty hand-off before checking running_ and
// free space again.
constexpr auto kFramePoll = std::chrono::milliseconds(500);
// Write failures are logged at most once a second while frames are still being written.
constexpr std::int64_t kWriteErrorReportNs = 1000000000;

// This uses wall-clock time for start schedules, unlike common::TimeNow(), which gives the
// monotonic times used for elapsed.
std::int64_t unixNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "%Y-%m-%dT%H:%M:%S" as UTC seconds since 1970; nothing when the text does not parse.
std::optional<std::int64_t> parseUtc(const std::string& text) {
  // The struct is zeroed so that fields strptime leaves unset, such as tm_isdst, hold no garbage.
  struct tm fields;
  std::memset(&fields, 0, sizeof fields);
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
  if (end == nullptr) return std::nullopt;
  // timegm treats the fields as UTC, unlike mktime, which would apply the local zone.
  return static_cast<std::int64_t>(timegm(&fields));
}

double secondsSince(std::int64_t monotonic_ns) {
  return static_cast<double>(common::TimeNow() - monotonic_ns) / 1e9;
}

}  // namespace

// interrupted_ is created here, so recoverInterrupted can always dereference it.
RecordingSession::RecordingSession(std::string camera_name, RecordingHandOff& hand_off,
                                   std::function<HeaderKeywords()> camera_keywords)
    : camera_name_(std::move(camera_name)), hand_off_(hand_off),
      camera_keywords_(std::move(camera_keywords)),
      interrupted_(std::make_unique<InterruptedRecordings>()) {}

// Ensures the recorder thread is joined before the members it uses are destroyed.
RecordingSession::~RecordingSession() { stop(); }

std::optional<std::int32_t> RecordingSession::start(const RecordingConfig& config, bool capture_running,
                                                    const std::string& recording_root) {
  std::lock_guard<std::mutex> lock(control_mutex_);
  std::optional<std::int32_t> previous_frames;
  // running_ may still be true while active_ is false, in which case a previous session is still
  // finishing.
  if (active_.load() || running_.load()) {
    LOG_WARNING("Recording already active, stopping first");
    stopLocked();
    // The count is read after stopLocked has joined the thread, so it includes the final counts
    // from takeFinalCounts.
    previous_frames = frames_done_.load();
  }
  // A thread that ended because of a limit or an open failure is joinable but no longer running,
  // so it must be joined before thread_ is reassigned.
  if (thread_.joinable()) thread_.join();  // a session that ended by itself

  LOG_INFO("startRecording: format={}, dir={}, nb_of_frames={}, buffer={}, capture_running={}", config.format,
           config.directory, config.nb_of_frames, config.max_frames_buffer, capture_running);
  // The flags and counters are reset before the thread starts, so progress() never shows the
  // previous session's numbers for the new one.
  active_.store(true);
  running_.store(true);
  frames_done_.store(0);
  frames_target_.store(config.nb_of_frames);
  bytes_written_.store(0);
  write_errors_.store(0);
  setLastError("");
  recording_start_.store(0);
  // Frames left over from before this start are discarded.
  hand_off_.channel().queue().Clear();
  const std::optional<std::int64_t> start_at = delayedStart(config);
  waiting_.store(start_at.has_value());
  // For a scheduled start, the remaining time is shown at once, before waitUntil first refreshes
  // it. Example: a start 5 s ahead gives 5.0.
  wait_remaining_.store(start_at ? static_cast<double>(*start_at - unixNowNs()) / 1e9 : 0.0);
  // config and recording_root are captured by value, so run's references stay valid for the whole
  // thread, whatever the caller does with its arguments.
  thread_ = std::thread([this, config, recording_root, start_at] { run(config, recording_root, start_at); });
  return previous_frames;
}

void RecordingSession::stop() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  stopLocked();
}

// Must be called with control_mutex_ held.
void RecordingSession::stopLocked() {
  if (running_.load()) {
    // No new frames from here on; those already handed off are still written.
    hand_off_.close();
    running_.store(false);
    active_.store(false);
    waiting_.store(false);
    wait_remaining_.store(0.0);
    {
      // This empty critical section pairs with the lock held in waitUntil. The thread either sees
      // running_ false in its predicate or is already waiting when notify_all fires, so the wakeup
      // cannot be lost.
      std::lock_guard<std::mutex> wake_lock(wake_mutex_);
    }
    wake_.notify_all();
    // This wakes a recorder thread blocked in the channel's waitUntil in run(), so it sees the
    // stop without waiting for the poll to time out.
    hand_off_.channel().notifyAll();
  }
  // This also covers a stop when no session runs, and a second stop after a join.
  if (!thread_.joinable()) return;  // no session since the last stop
  thread_.join();
  // The queue is cleared only after the join, so frames handed off before the stop were written
  // first.
  hand_off_.channel().queue().Clear();
}

RecordingSession::Progress RecordingSession::progress() const {
  Progress p;
  p.recording = active_.load();
  p.waiting = waiting_.load();
  p.wait_remaining = wait_remaining_.load();
  p.frames_done = frames_done_.load();
  p.frames_target = frames_target_.load();
  p.bytes_written = bytes_written_.load();
  // The dropped count is clamped so a negative value never reaches the status.
  p.drops = std::max(hand_off_.droppedFrames(), 0);
  p.drops_capture = hand_off_.captureDrops();
  p.write_errors = write_errors_.load();
  {
    std::lock_guard<std::mutex> lock(last_error_mutex_);
    p.last_error = last_error_;
  }
  const std::int64_t start = recording_start_.load();
  // Elapsed time and ETA are shown only once the recorder has opened, which is when
  // recording_start_ becomes non-zero.
  if (p.recording && !p.waiting && start != 0) {
    p.elapsed = secondsSince(start);
    if (p.frames_done >= 1 && p.frames_target >= 1) {
      // The ETA is the average time per frame times the frames left. Example: 10 s for 5 of 20
      // frames gives 10 / 5 × 15 = 30 s.
      p.eta = p.elapsed / p.frames_done * (p.frames_target - p.frames_done);
    }
  }
  return p;
}

void RecordingSession::recoverInterrupted(const std::string& directory) { interrupted_->recoverBeneath(directory); }

std::vector<std::string> RecordingSession::lastFiles() const {
  std::lock_guard<std::mutex> lock(last_files_mutex_);
  return last_files_;
}

std::vector<std::string> RecordingSession::sessionFiles() const {
  std::lock_guard<std::mutex> lock(last_files_mutex_);
  // recorder_open_ chooses the list under the same lock that run() uses to switch between the two
  // lists.
  return recorder_open_ ? session_files_ : last_files_;
}

void RecordingSession::removeLastFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(last_files_mutex_);
  // Uses the erase–remove idiom, so every copy of `path` is removed.
  last_files_.erase(std::remove(last_files_.begin(), last_files_.end(), path), last_files_.end());
}

void RecordingSession::replaceLastFile(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(last_files_mutex_);
  const auto entry = std::find(last_files_.begin(), last_files_.end(), from);
  // Only the first match is replaced; an unknown `from` changes nothing.
  if (entry != last_files_.end()) *entry = to;
}

void RecordingSession::publishNewestFile(const FitsRecorder& recorder) {
  std::string newest = recorder.getLastFilePath();
  // newest_published_file_ is only touched on the recorder thread, so it is compared before the
  // lock is taken.
  if (newest.empty() || newest == newest_published_file_) return;
  std::lock_guard<std::mutex> lock(last_files_mutex_);
  session_files_.push_back(newest);
  newest_published_file_ = std::move(newest);
}

void RecordingSession::run(const RecordingConfig& config, const std::string& recording_root,
                           std::optional<std::int64_t> start_at) {
  nubra::fnd::SetThreadName("recorder");
  LOG_INFO("Recorder thread started");
  // A cancelled wait also ends here, and running_ is then already false.
  if (start_at) waitUntil(*start_at);
  if (!running_.load()) {
    LOG_INFO("Recorder thread: cancelled before start");
    return;
  }

  // Before the session's own file exists: what a killed server left in its folder.
  recoverInterrupted(config.directory);
  // When no keyword reader was given, the recorder gets empty header keywords.
  FitsRecorder recorder(config, camera_name_, camera_keywords_ ? camera_keywords_() : HeaderKeywords{},
                        recording_root);
  // On an open failure the hand-off was never opened, so nothing needs closing; the error stays
  // readable through progress().
  if (!recorder.open()) {
    setLastError(recorder.lastError());
    LOG_ERROR("Failed to open FitsRecorder");
    active_.store(false);
    running_.store(false);
    return;
  }
  {
    // session_files_ starts with the files the recorder has written so far, and publishNewestFile
    // adds later ones.
    std::lock_guard<std::mutex> lock(last_files_mutex_);
    session_files_ = recorder.getWrittenFiles();
    recorder_open_ = true;
  }
  // This marks the current file as published, so the first frame does not push it twice.
  newest_published_file_ = recorder.getLastFilePath();
  // Set only after open, so elapsed and the period limit count from when writing could begin, not
  // from the delay.
  recording_start_.store(common::TimeNow());
  unreported_write_errors_ = 0;
  last_write_error_report_ = common::TimeNow();
  LOG_INFO("Recording started: nb_of_frames={}, period={}s, max_size={}MB, format={}", config.nb_of_frames,
           config.period, config.max_size, config.format);
  hand_off_.channel().queue().Clear();
  // The cast comes before the multiplication so a large limit cannot overflow. Example: 4096 MB
  // gives 4294967296 bytes, more than 32 bits hold.
  hand_off_.open(config.max_frames_buffer, config.skip_silently,
                 static_cast<std::uint64_t>(config.max_buffer_mb) * 1048576u);

  // The guard and its limit are checked in the same folder that recoverInterrupted visited.
  FreeSpaceGuard guard(config.directory, config.min_free_space_mb);
  bool limit = false;
  // This predicate lets a stop end the channel wait early.
  const auto stopped = [this] { return !running_.load(); };
  while (running_.load() && !limit) {
    hand_off_.channel().waitUntil(std::chrono::steady_clock::now() + kFramePoll, stopped);
    // A free-space or other limit ends the loop and skips the final drain below, because the
    // hand-off's remaining frames are not to be written.
    limit = freeSpaceLow(guard, false) || recordQueuedFrames(recorder, config, guard);
  }
  // Stopped: the hand-off is closed; what it queued before the stop is still written.
  if (!limit) recordQueuedFrames(recorder, config, guard);
  // Closing again covers the limit paths and a stop alike, so no frame can be handed off while the
  // recorder closes.
  hand_off_.close();
  running_.store(false);

  recorder.close();
  // The counts are taken after close, since closing can change what the files hold.
  takeFinalCounts(recorder);
  {
    std::lock_guard<std::mutex> lock(last_files_mutex_);
    // The finished list is published, and the open-session list is dropped under one lock so
    // sessionFiles() switches at once.
    last_files_ = recorder.getWrittenFiles();
    session_files_.clear();
    recorder_open_ = false;
  }
  active_.store(false);
  // The final report bypasses the one-second throttle, so no write failure goes unlogged.
  reportWriteErrors(true);
  if (hand_off_.droppedFrames() != 0) {
    LOG_WARNING("Recording: {} frames dropped due to buffer overflow", hand_off_.droppedFrames());
  }
  LOG_INFO("Recorder thread stopped");
}

std::optional<std::int64_t> RecordingSession::delayedStart(const RecordingConfig& config) {
  if (config.trigger == "delay" && config.delay > 0) {
    LOG_INFO("Recording delayed by {} seconds", config.delay);
    // The delay is cast to 64 bits before it is scaled to nanoseconds. Example: delay 5 gives now
    // + 5000000000.
    return unixNowNs() + static_cast<std::int64_t>(config.delay) * 1000000000;
  }
  if (config.trigger == "absolute" && !config.start_time.empty()) {
    const auto start = parseUtc(config.start_time);
    const std::int64_t now = unixNowNs();
    // A past or unparsable start_time gives nothing, so the session starts at once.
    if (start && *start * 1000000000 > now) {
      // now is cut to whole seconds, so the logged wait is in whole seconds.
      LOG_INFO("Recording scheduled for {} (in {} seconds)", config.start_time, *start - now / 1000000000);
      return *start * 1000000000;
    }
  }
  return std::nullopt;
}

// The loop ends when the time comes or when stop() clears running_; either way the waiting state
// is ended.
void RecordingSession::waitUntil(std::int64_t start_unix_ns) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  while (running_.load()) {
    const std::int64_t left = start_unix_ns - unixNowNs();
    if (left <= 0) break;
    wait_remaining_.store(static_cast<double>(left) / 1e9);
    // The last slice is shortened to the time left, so the start is not overshot by up to 250 ms.
    const auto slice = std::min<std::chrono::nanoseconds>(kWaitSlice, std::chrono::nanoseconds(left));
    wake_.wait_for(lock, slice, [this] { return !running_.load(); });
  }
  waiting_.store(false);
  wait_remaining_.store(0.0);
}

bool RecordingSession::freeSpaceLow(FreeSpaceGuard& guard, bool new_file) {
  // new_file tells the guard whether the next frame opens a new file.
  const std::optional<std::string> low = guard.check(common::TimeNow(), new_file);
  if (!low) return false;
  LOG_WARNING("{}", *low);
  setLastError(*low);
  // Clearing running_ and closing the hand-off makes this end the session the same way a reached
  // limit does.
  running_.store(false);
  hand_off_.close();
  return true;
}

bool RecordingSession::recordQueuedFrames(FitsRecorder& recorder, const RecordingConfig& config,
                                          FreeSpaceGuard& guard) {
  // One file per frame: each frame starts a new file.
  const bool file_per_frame = config.format != "fits:mef" && config.format != "fits:cube";
  // Each frame is popped into the same pointer in turn, so only one frame is held at a time.
  DataFramePtr frame;
  while (hand_off_.channel().queue().Pop(frame)) {
    // Free space is checked before each frame, so a low disk stops the session before a write, not
    // after one.
    if (freeSpaceLow(guard, file_per_frame)) return true;
    // A failed frame is counted and reported, but the loop goes on unless recorder.failed() ends
    // the session below.
    if (!recorder.recordFrame(*frame)) {
      write_errors_.fetch_add(1);
      setLastError(recorder.lastError());
      ++unreported_write_errors_;
      reportWriteErrors(false);
    }
    // The frame is released before the bookkeeping and before the next pop.
    frame.reset();
    publishNewestFile(recorder);
    const std::int32_t written = recorder.framesWritten();
    // The lifetime total only grows by new frames. Example: a count going from 7 to 9 adds 2.
    const std::int32_t before = frames_done_.exchange(written);
    if (written > before) frames_recorded_total_.fetch_add(static_cast<std::uint64_t>(written - before));
    bytes_written_.store(recorder.bytesWritten());
    // A failed recorder ends the session at once, even with frames still queued.
    if (recorder.failed()) {
      // The file is cut after its last complete frame at close; nothing more goes in.
      LOG_WARNING("Recording: session ended by a write failure: {}", recorder.lastError());
      running_.store(false);
      hand_off_.close();
      return true;
    }
    // The limits are checked after every frame, so at most one frame goes past a limit.
    if (limitReached(recorder, config)) {
      running_.store(false);
      hand_off_.close();
      return true;
    }
  }
  return false;
}

bool RecordingSession::limitReached(const FitsRecorder& recorder, const RecordingConfig& config) const {
  bool reached = false;
  const int written = recorder.framesWritten();
  // A frame or size limit below 1, or a period of 0 or less, means no limit of that kind. Every
  // reached limit is logged, not just the first.
  if (config.nb_of_frames >= 1 && written >= config.nb_of_frames) {
    LOG_INFO("Recording: frame limit reached ({}/{})", written, config.nb_of_frames);
    reached = true;
  }
  const double elapsed = secondsSince(recording_start_.load());
  if (config.period > 0 && elapsed >= config.period) {
    LOG_INFO("Recording: time limit reached ({:.1f}s / {:.1f}s)", elapsed, config.period);
    reached = true;
  }
  // A megabyte here is 1048576 bytes. Example: 3145728 bytes is 3.0 MB.
  const double megabytes = static_cast<double>(recorder.bytesWritten()) / 1048576.0;
  if (config.max_size >= 1 && megabytes >= config.max_size) {
    LOG_INFO("Recording: size limit reached ({:.1f}MB / {}MB)", megabytes, config.max_size);
    reached = true;
  }
  return reached;
}

void RecordingSession::setLastError(std::string text) {
  std::lock_guard<std::mutex> lock(last_error_mutex_);
  last_error_ = std::move(text);
}

void RecordingSession::takeFinalCounts(const FitsRecorder& recorder) {
  const std::int32_t written = recorder.framesWritten();
  const std::int32_t before = frames_done_.exchange(written);
  // Close may leave fewer frames than were counted, for instance after a file is cut to its last
  // complete frame, so the lifetime total is lowered by the difference.
  if (written < before) frames_recorded_total_.fetch_sub(static_cast<std::uint64_t>(before - written));
  bytes_written_.store(recorder.bytesWritten());
  // Failures found only at close are added to the counters and to unreported_write_errors_, so the
  // final report includes them.
  const std::int32_t lost = recorder.writeErrors() - write_errors_.load();
  if (lost > 0) {
    write_errors_.store(recorder.writeErrors());
    unreported_write_errors_ += lost;
  }
  // An empty error from the recorder keeps any earlier text, such as a free-space message.
  if (!recorder.lastError().empty()) setLastError(recorder.lastError());
}

void RecordingSession::reportWriteErrors(bool final_report) {
  if (unreported_write_errors_ == 0) return;
  const std::int64_t now = common::TimeNow();
  // Example: failures at 0.3 s and 0.6 s after the last report are held back and logged together
  // once a second has passed, or at the final report.
  if (!final_report && now - last_write_error_report_ < kWriteErrorReportNs) return;
  LOG_ERROR("Recording: {} frames could not be written in the last {:.1f}s ({} in this session)",
            unreported_write_errors_, static_cast<double>(now - last_write_error_report_) / 1e9,
            write_errors_.load());
  // The window restarts at each log, so the next report covers only later failures.
  unreported_write_errors_ = 0;
  last_write_error_report_ = now;
}

}  // namespace vistar::server
