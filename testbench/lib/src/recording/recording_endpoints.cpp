// /recording/config, /recording/start, /recording/stop and /recording/status.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "acquisition/capture.hpp"
#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "paths/confined_folder.hpp"
#include "recording/free_space_guard.hpp"
#include "recording/recording_json.hpp"
#include "recording/recording_request.hpp"
#include "recording/recording_session.hpp"
#include "vistar/server/camera_server.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

std::string megabytes(std::uint64_t bytes) { return jsonFixed(static_cast<double>(bytes) / 1048576.0, 2); }

// Confines the session's directory and file names to the recording directory: a
// relative directory is taken inside it, an absolute one must lie inside it, and a file
// name from the pattern must stay inside the session's directory (no ".."), each
// resolved beneath the recording directory's descriptor as far as it exists. Gives
// the message of the refusal, or nothing (a relative directory is then joined to the
// recording one).
std::string confineSession(RecordingConfig& session, const std::string& recording_root,
                           const std::string& camera_name) {
  const ConfinedFolder root(recording_root);
  const bool own_directory = session.directory != recording_root;
  const RelativePath directory = own_directory ? root.relative(session.directory) : RelativePath{};
  if (directory.fault) return pathTextMessage(*directory.fault);
  if (directory.outside || !root.creationStaysInside(directory.path)) {
    return "Recording directory is outside the recording directory: " + session.directory;
  }
  if (fs::path(session.filename_pattern).is_absolute()) {
    return "File name pattern must be relative: " + session.filename_pattern;
  }
  const std::string sample = expandPattern(session.filename_pattern, camera_name, session.file_id, 0);
  // Files are written straight into the session's folder: a name holding a folder would
  // write nothing.
  if (sample.find('/') != std::string::npos) {
    return "File name must not contain a folder separator: " + sample + " (from the pattern " +
           session.filename_pattern + " and the file id " + session.file_id + ")";
  }
  const RelativePath file = root.relative(sample);
  if (file.fault) return pathTextMessage(*file.fault);
  if (file.path.empty() || hasParentComponent(file.path) ||
      !root.creationStaysInside(directory.path.empty() ? file.path : directory.path + "/" + file.path)) {
    return "File name pattern leads outside the recording directory: " + session.filename_pattern;
  }
  if (own_directory && fs::path(session.directory).is_relative()) {
    session.directory = (fs::path(recording_root) / session.directory).string();
  }
  return {};
}

// Checks, without creating anything, that the session's directory exists as a writable
// folder or can be created in one, so that a session that could write nothing is refused
// at once instead of counting write errors (a delayed session may still be cancelled).
std::string unwritableDirectory(const std::string& directory) {
  std::error_code error;
  fs::path existing = directory;
  while (!existing.empty() && !fs::exists(existing, error)) existing = existing.parent_path();
  if (existing.empty()) existing = ".";
  if (!fs::is_directory(existing, error)) {
    return "Recording directory cannot be created: " + directory + " (" + existing.string() + " is not a folder)";
  }
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    return "Recording directory is not writable: " + directory + " (" + existing.string() + ": " +
           std::strerror(errno) + ")";
  }
  return {};
}

}  // namespace

std::optional<std::int32_t> CameraServer::startRecording(const RecordingConfig& config) {
  return recording_session_->start(config, capture_->isRunning(), config_.recording.directory);
}

void CameraServer::stopRecording() { recording_session_->stop(); }

std::string CameraServer::handleRecordingConfig() {
  const RecordingConfig& recording = config_.recording;
  return recordingConfigJson(recording, jsonStreamNumber(recording.period), RecordingConfigMembers::WithGuards);
}

std::string CameraServer::handleRecordingStart(const std::string& body) {
  LOG_INFO("Received /recording/start request");
  if (!capture_->isRunning()) return statusErrorJson("Cannot record: acquisition not running");
  try {
    RecordingConfig session = recordingRequestConfig(config_.recording, body);
    std::string refusal = confineSession(session, config_.recording.directory, config_.camera_name);
    if (refusal.empty()) refusal = unwritableDirectory(session.directory);
    if (refusal.empty()) refusal = startRefusalForFreeSpace(session.directory, session.min_free_space_mb).value_or("");
    if (!refusal.empty()) {
      LOG_ERROR("Failed to start recording: {}", refusal);
      return statusErrorJson(refusal);
    }
    const std::optional<std::int32_t> previous_frames = startRecording(session);
    JsonObject answer;
    answer.text("status", "ok")
        .text("message", "Recording started")
        .text("format", session.format)
        .integer("nb_of_frames", session.nb_of_frames)
        .raw("period", jsonStreamNumber(session.period))
        .integer("max_size", session.max_size)
        .text("directory", session.directory);
    if (previous_frames) answer.boolean("previous_session_stopped", true).integer("previous_frames", *previous_frames);
    return answer.str();
  } catch (const std::exception& e) {
    LOG_ERROR("Failed to start recording: {}", e.what());
    return statusErrorJson(e.what());
  }
}

std::string CameraServer::handleRecordingStop() {
  LOG_INFO("Received /recording/stop request");
  if (!recording_session_->isActive()) return R"({"status":"ok","message":"No recording active"})";
  stopRecording();
  // Counted once the files are complete: only what they hold.
  const RecordingSession::Progress after = recording_session_->progress();
  return JsonObject()
      .text("status", "ok")
      .text("message", "Recording stopped")
      .integer("frames_recorded", after.frames_done)
      .raw("mb_written", megabytes(after.bytes_written))
      .str();
}

std::string CameraServer::handleRecordingStatus() {
  const RecordingSession::Progress p = recording_session_->progress();
  const std::optional<std::uint64_t> free_bytes = freeBytesFor(config_.recording.directory);
  return JsonObject()
      .boolean("recording", p.recording)
      .boolean("waiting", p.waiting)
      .raw("wait_remaining", jsonFixed(p.wait_remaining, 1))
      .integer("frames_done", p.frames_done)
      .integer("frames_target", p.frames_target)
      .raw("mb_written", megabytes(p.bytes_written))
      .raw("elapsed", jsonFixed(p.elapsed, 1))
      .raw("eta", jsonFixed(p.eta, 1))
      .integer("drops", p.drops)
      .integer("write_errors", p.write_errors)
      .text("last_error", p.last_error)
      .integer("drops_capture", p.drops_capture)
      .raw("free_space_mb", free_bytes ? std::to_string(*free_bytes / 1048576u) : "null")
      .str();
}

}  // namespace vistar::server
