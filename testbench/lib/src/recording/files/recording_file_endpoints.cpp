// The recording file endpoints that read: /recording/files, /recording/storage,
// /recording/info, /recording/header, /recording/timestamps and /recording/image.
// Every path a request names is reached beneath the recording directory's descriptor
// (a relative one is taken inside it); the files are read with cfitsio through their
// descriptors, whoever wrote them, and what their headers declare is checked against
// their bytes before it is read.

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/field_values.hpp"
#include "json/json_writer.hpp"
#include "paths/confined_folder.hpp"
#include "recording/files/fits_contents.hpp"
#include "recording/files/fits_input.hpp"
#include "recording/files/plane_preview.hpp"
#include "recording/files/storage_listing.hpp"
#include "recording/files/timestamp_table.hpp"
#include "recording/recording_session.hpp"
#include "vistar/server/base64.hpp"
#include "vistar/server/camera_server.hpp"
#include "vistar/server/json.hpp"
#include "vistar/server/preview_stretch.hpp"

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoFile = "No file specified";
constexpr const char* kOutside = "File is outside recording directory";
constexpr const char* kCannotOpen = "Cannot open FITS file";
constexpr const char* kInvalidHdu = "Invalid HDU number";

void appendDiskSpace(JsonObject& answer, const std::optional<DiskSpace>& space) {
  if (!space) return;
  answer.integer("disk_capacity", space->capacity)
      .integer("disk_free", space->free)
      .integer("disk_available", space->available);
}

// Joins JSON values into a JSON array.
std::string jsonArray(const std::vector<std::string>& values) {
  std::string json = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) json += ',';
    json += values[i];
  }
  return json + "]";
}

// An integer field read as integerField does, but as 64 bits, a value beyond them
// taken as the nearest one (an HDU or plane number of 2^31 and above stays beyond
// every HDU and plane rather than wrapping or falling back to the default).
std::optional<std::int64_t> wideIntegerField(const std::string& body, const char* key) {
  const std::optional<std::string_view> after = textAfterColon(body, key);
  if (!after) return std::nullopt;
  const std::string text(after->substr(0, 64));
  const char* start = text.c_str();
  char* end = nullptr;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) return std::nullopt;
  return static_cast<std::int64_t>(value);  // strtoll saturates on overflow
}

// The FITS file a request's "file" field names, opened read-only: the answer's error
// message when there is none inside the recording directory or it does not open.
struct RequestedFits {
  std::string file;   // the field as sent
  std::string error;  // empty when `fits` is open
  FitsInput fits;
};

void openRequestedFits(const std::string& body, const std::string& root_path, RequestedFits& out) {
  out.file = jsonStringField(body, "file");
  if (out.file.empty()) {
    out.error = kNoFile;
    return;
  }
  const ConfinedFolder root(root_path);
  const RelativePath relative = root.relative(out.file);
  if (relative.fault) {
    out.error = pathTextMessage(*relative.fault);
    return;
  }
  Opened file = relative.outside ? Opened{FileDescriptor(), EXDEV} : root.open(relative.path, O_PATH);
  if (file.error == EXDEV) {
    out.error = kOutside;
    return;
  }
  // Only regular files: opening a FIFO or a device would wait or read without end.
  if (!file.ok() || !out.fits.open(std::move(file.fd))) out.error = kCannotOpen;
}

std::string storageEntryJson(const StorageEntry& entry) {
  return JsonObject()
      .text("path", entry.path)
      .text("name", entry.name)
      .integer("size", entry.size)
      .text("type", entry.type)
      .integer("planes", entry.planes)
      .str();
}

std::string hduJson(const HduSummary& hdu) {
  JsonObject json;
  json.integer("hdu", hdu.hdu)
      .text("type", hdu.type)
      .integer("naxis", hdu.naxis)
      .integer("width", hdu.width)
      .integer("height", hdu.height)
      .integer("depth", hdu.depth)
      .integer("bitpix", hdu.bitpix);
  if (hdu.extname) json.text("extname", *hdu.extname);
  return json.str();
}

}  // namespace

std::string CameraServer::handleRecordingFiles() {
  // The recorder's paths, made absolute, so that they name the same files when sent
  // back (a relative path in a request is taken inside the recording directory).
  std::vector<std::string> files = recording_session_->sessionFiles();
  for (std::string& file : files) {
    std::error_code error;
    const fs::path absolute = fs::absolute(file, error);
    if (!error) file = absolute.lexically_normal().string();
  }
  JsonObject answer;
  answer.raw("files", jsonStringArray(files)).integer("count", files.size());
  const Opened root = ConfinedFolder(config_.recording.directory).open("", O_PATH | O_DIRECTORY);
  appendDiskSpace(answer, diskSpaceOf(root.fd.get()));
  return answer.str();
}

std::string CameraServer::handleRecordingStorage(const std::string& body) {
  const ConfinedFolder root(config_.recording.directory);
  const std::string requested = jsonStringField(body, "dir");
  const RelativePath relative = root.relative(requested);
  if (relative.fault) return statusErrorJson(pathTextMessage(*relative.fault));
  // A folder outside the recording directory lists the recording directory itself.
  StorageListing listing = listStorage(root, relative.outside ? "" : relative.path, fits_classes_.get());
  if (listing.error == EXDEV) listing = listStorage(root, "", fits_classes_.get());
  std::vector<std::string> entries;
  entries.reserve(listing.entries.size());
  for (const StorageEntry& entry : listing.entries) entries.push_back(storageEntryJson(entry));
  JsonObject answer;
  answer.text("directory", listing.folder)
      .text("base_directory", root.path())
      .raw("files", jsonArray(entries))
      .integer("count", entries.size())
      .integer("total_stored", listing.total_bytes);
  appendDiskSpace(answer, listing.space);
  return answer.str();
}

std::string CameraServer::handleRecordingInfo(const std::string& body) {
  RequestedFits requested;
  openRequestedFits(body, config_.recording.directory, requested);
  if (!requested.error.empty()) return statusErrorJson(requested.error);
  std::vector<std::string> hdus;
  for (const HduSummary& hdu : hduSummaries(requested.fits)) hdus.push_back(hduJson(hdu));
  return JsonObject()
      .text("status", "ok")
      .text("file", requested.file)
      .integer("num_hdus", requested.fits.hduCount())
      .raw("hdus", jsonArray(hdus))
      .str();
}

std::string CameraServer::handleRecordingHeader(const std::string& body) {
  RequestedFits requested;
  openRequestedFits(body, config_.recording.directory, requested);
  if (!requested.error.empty()) return statusErrorJson(requested.error);
  const std::int64_t hdu = wideIntegerField(body, "hdu").value_or(0);
  if (hdu > requested.fits.hduCount()) return statusErrorJson(kInvalidHdu);
  std::vector<std::string> headers;
  for (const HduCards& header : headerCards(requested.fits, hdu)) {
    headers.push_back(
        JsonObject().integer("hdu", header.hdu).raw("cards", jsonStringArray(header.cards)).str());
  }
  return JsonObject()
      .text("status", "ok")
      .text("file", requested.file)
      .integer("num_hdus", requested.fits.hduCount())
      .raw("hdus", jsonArray(headers))
      .str();
}

std::string CameraServer::handleRecordingTimestamps(const std::string& body) {
  RequestedFits requested;
  openRequestedFits(body, config_.recording.directory, requested);
  if (!requested.error.empty()) return statusErrorJson(requested.error);
  const std::optional<TimestampTable> table = findTimestampTable(requested.fits);
  if (!table) return R"({"status":"ok","has_timestamps":false,"rows":[]})";
  const TableRowsJson rows = tableRowsJson(requested.fits, *table);
  if (!rows.error.empty()) return statusErrorJson(rows.error);
  std::vector<std::string> names;
  for (const TableColumn& column : table->columns) names.push_back(column.name);
  return JsonObject()
      .text("status", "ok")
      .boolean("has_timestamps", true)
      .integer("num_rows", table->rows)
      .raw("columns", jsonStringArray(names))
      .raw("rows", rows.json)
      .str();
}

std::string CameraServer::handleRecordingImage(const std::string& body) {
  RequestedFits requested;
  openRequestedFits(body, config_.recording.directory, requested);
  if (!requested.error.empty()) return statusErrorJson(requested.error);
  const std::int64_t hdu = wideIntegerField(body, "hdu").value_or(1);
  const std::int64_t frame = wideIntegerField(body, "frame").value_or(0);
  PreviewStretch stretch = previewStretch(config_.web_interface);
  const std::string stretch_name = jsonStringField(body, "stretch");
  if (!stretch_name.empty()) {
    const std::optional<StretchMode> mode = parseStretchMode(stretch_name);
    if (!mode) return statusErrorJson("Invalid stretch (minmax or percentile)");
    stretch.mode = *mode;
  } else {
    stretch.mode = StretchMode::MinMax;
  }
  const PlanePreview preview = previewPlane(requested.fits, hdu, frame, stretch);
  if (!preview.error.empty()) return statusErrorJson(preview.error);
  return JsonObject()
      .text("status", "ok")
      .integer("width", preview.width)
      .integer("height", preview.height)
      .integer("depth", preview.depth)
      .integer("frame", preview.plane)
      .integer("hdu", hdu)
      .raw("image", "\"" + base64Encode(preview.jpeg) + "\"")  // base64 needs no escaping
      .str();
}

}  // namespace vistar::server
