// The recording file endpoints that change the recording directory: /recording/delete,
// /recording/move and /recording/mkdir. Every path they take is reached beneath the
// recording directory's descriptor, and every change is made relative to a descriptor
// of the entry's folder; a refused request changes nothing.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "api/field_values.hpp"
#include "json/json_writer.hpp"
#include "nubra/fnd/log.hpp"
#include "paths/confined_folder.hpp"
#include "recording/files/entry_paths.hpp"
#include "recording/recording_session.hpp"
#include "vistar/server/camera_server.hpp"

namespace vistar::server {
namespace {

constexpr const char* kOutside = "File is outside recording directory";

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// The last session's files that name the entry of form `form`, each text once.
std::vector<std::string> namesOf(const ConfinedFolder& root, const std::string& form,
                                 const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const auto& [name, file_form] : entryForms(root, files)) {
    if (file_form == form && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

// Removes the entry: a file or link, or else an empty folder.
int removeEntry(const EntryInFolder& entry) {
  if (::unlinkat(entry.folder.get(), entry.name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR) return errno;
  return ::unlinkat(entry.folder.get(), entry.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// The folder `path` names, made with its missing parents beneath `root`; `error` holds
// the answer's message when it is refused (`outside` when it leads out) or cannot be made
// (the system's message after `failure_prefix`).
struct MadeFolder {
  Opened folder;
  std::string error;
};

MadeFolder makeFolder(const ConfinedFolder& root, const std::string& path, const char* outside,
                      const std::string& failure_prefix) {
  MadeFolder made;
  const RelativePath relative = root.relative(path);
  if (relative.fault) {
    made.error = pathTextMessage(*relative.fault);
    return made;
  }
  if (!relative.outside) made.folder = root.makeFolders(relative.path);
  if (relative.outside || made.folder.error == EXDEV) {
    made.error = outside;
  } else if (!made.folder.ok()) {
    made.error = failure_prefix + errorText(made.folder.error);
  }
  return made;
}

}  // namespace

std::string CameraServer::handleRecordingDelete(const std::string& body) {
  const std::string file = jsonStringField(body, "file");
  if (file.empty()) return statusErrorJson("No file specified");
  const ConfinedFolder root(config_.recording.directory);
  const RelativePath relative = root.relative(file);
  if (relative.fault) return statusErrorJson(pathTextMessage(*relative.fault));
  if (relative.outside) return statusErrorJson(kOutside);
  const EntryInFolder entry = root.entry(relative.path);
  if (entry.error == EXDEV || (entry.ok() && linkLeadsOutside(root, entry))) return statusErrorJson(kOutside);
  if (entry.error == ENOENT) return statusErrorJson("File not found");
  const std::string shown = entry.ok() ? entryForm(entry) : file;
  const int error = entry.ok() ? removeEntry(entry) : entry.error;
  if (error == ENOENT) return statusErrorJson("File not found");
  if (error != 0) {
    LOG_ERROR("Failed to delete file '{}': {}", shown, errorText(error));
    return statusErrorJson(errorText(error));
  }
  LOG_INFO("Deleted recording file: {}", shown);
  for (const std::string& name : namesOf(root, shown, recording_session_->lastFiles())) {
    recording_session_->removeLastFile(name);
  }
  return R"({"status":"ok","message":"File deleted"})";
}

std::string CameraServer::handleRecordingMove(const std::string& body) {
  const std::string dest = jsonStringField(body, "dest");
  const std::vector<std::string> files = jsonStringListField(body, "files");
  if (dest.empty() || files.empty()) return statusErrorJson("Missing files or dest");
  const ConfinedFolder root(config_.recording.directory);
  const MadeFolder made =
      makeFolder(root, dest, "Destination is outside recording directory", "Cannot create directory: ");
  if (!made.error.empty()) return statusErrorJson(made.error);
  const Opened& destination = made.folder;
  const std::string destination_path = ConfinedFolder::kernelPath(destination.fd.get(), dest);

  int moved = 0;
  int failed = 0;
  // The last session's files with their entry forms, read at the first move.
  std::optional<std::vector<std::pair<std::string, std::string>>> last_files;
  for (const std::string& source : files) {
    const RelativePath relative = root.relative(source);
    const EntryInFolder entry = relative.refused() ? EntryInFolder{} : root.entry(relative.path);
    if (relative.refused() || entry.error == EXDEV || (entry.ok() && linkLeadsOutside(root, entry))) {
      ++failed;
      continue;
    }
    const int error = !entry.ok() ? entry.error
                      : ::renameat(entry.folder.get(), entry.name.c_str(), destination.fd.get(), entry.name.c_str()) == 0
                          ? 0
                          : errno;
    if (error != 0) {
      LOG_ERROR("Failed to move '{}': {}", source, errorText(error));
      ++failed;
      continue;
    }
    const std::string from = entryForm(entry);
    const std::string target = destination_path + "/" + entry.name;
    LOG_INFO("Moved: {} -> {}", from, target);
    if (!last_files) last_files = entryForms(root, recording_session_->lastFiles());
    for (auto& [name, form] : *last_files) {
      if (form != from) continue;
      recording_session_->replaceLastFile(name, target);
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
  const MadeFolder made =
      makeFolder(ConfinedFolder(config_.recording.directory), path, "Directory is outside recording directory", "");
  if (!made.error.empty()) return statusErrorJson(made.error);
  LOG_INFO("Created directory: {}", ConfinedFolder::kernelPath(made.folder.fd.get(), path));
  return R"({"status":"ok","message":"Directory created"})";
}

}  // namespace vistar::server
