// The recording file endpoints that change the recording directory: /recording/delete,
// /recording/move and /recording/mkdir. Every path they take must lie inside the
// recording directory; a refused request changes nothing.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/field_values.hpp"
#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "recording/files/entry_paths.hpp"
#include "paths/path_confinement.hpp"
#include "recording/recording_session.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

// The last session's files that name `entry` (in entry form), each text once.
std::vector<std::string> namesOf(const fs::path& entry, const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, form] : entryForms(files)) {
    if (form == entry && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace

std::string CameraServer::handleRecordingDelete(const std::string& body) {
  const std::string file = jsonStringField(body, "file");
  if (file.empty()) return statusErrorJson("No file specified");
  const std::optional<fs::path> entry = entryBelow(config_.recording.directory, file);
  if (!entry) return statusErrorJson("File is outside recording directory");
  std::error_code error;
  const bool removed = fs::remove(*entry, error);
  if (error) {
    LOG_ERROR("Failed to delete file '{}': {}", entry->string(), error.message());
    return statusErrorJson(error.message());
  }
  if (!removed) return statusErrorJson("File not found");
  LOG_INFO("Deleted recording file: {}", entry->string());
  for (const std::string& name : namesOf(*entry, recording_session_->lastFiles())) {
    recording_session_->removeLastFile(name);
  }
  return R"({"status":"ok","message":"File deleted"})";
}

std::string CameraServer::handleRecordingMove(const std::string& body) {
  const std::string dest = jsonStringField(body, "dest");
  const std::vector<std::string> files = jsonStringListField(body, "files");
  if (dest.empty() || files.empty()) return statusErrorJson("Missing files or dest");
  const std::optional<fs::path> destination = pathInside(config_.recording.directory, dest);
  if (!destination) return statusErrorJson("Destination is outside recording directory");
  std::error_code error;
  fs::create_directories(*destination, error);
  if (error) return statusErrorJson("Cannot create directory: " + error.message());

  int moved = 0;
  int failed = 0;
  // The last session's files with their entry forms, read at the first move.
  std::optional<std::vector<std::pair<std::string, fs::path>>> last_files;
  for (const std::string& source : files) {
    const std::optional<fs::path> entry = entryBelow(config_.recording.directory, source);
    if (!entry) {
      ++failed;
      continue;
    }
    const fs::path target = *destination / entry->filename();
    fs::rename(*entry, target, error);
    if (error) {
      LOG_ERROR("Failed to move '{}': {}", source, error.message());
      ++failed;
      continue;
    }
    LOG_INFO("Moved: {} -> {}", entry->string(), target.string());
    if (!last_files) last_files = entryForms(recording_session_->lastFiles());
    for (auto& [name, form] : *last_files) {
      if (form != *entry) continue;
      recording_session_->replaceLastFile(name, target.string());
      form = target;
      break;
    }
    ++moved;
  }
  return JsonObject().text("status", "ok").integer("moved", moved).integer("failed", failed).str();
}

std::string CameraServer::handleRecordingMkdir(const std::string& body) {
  const std::string path = jsonStringField(body, "path");
  if (path.empty()) return statusErrorJson("No path specified");
  const std::optional<fs::path> directory = pathInside(config_.recording.directory, path);
  if (!directory) return statusErrorJson("Directory is outside recording directory");
  std::error_code error;
  fs::create_directories(*directory, error);
  if (error) return statusErrorJson(error.message());
  LOG_INFO("Created directory: {}", directory->string());
  return R"({"status":"ok","message":"Directory created"})";
}

}  // namespace vistar::server
