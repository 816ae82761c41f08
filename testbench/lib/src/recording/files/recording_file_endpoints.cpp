// The recording file endpoints that read: /recording/files, /recording/storage,
// /recording/info, /recording/header, /recording/timestamps and /recording/image.
// Every path a request names must lie inside the recording directory (a relative one is
// taken inside it); the files are read with cfitsio, whoever wrote them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/field_values.hpp"
#include "json/json_writer.hpp"
#include "recording/files/fits_contents.hpp"
#include "recording/files/fits_input.hpp"
#include "recording/files/plane_preview.hpp"
#include "recording/files/storage_listing.hpp"
#include "recording/files/timestamp_table.hpp"
#include "paths/path_confinement.hpp"
#include "recording/recording_session.hpp"
#include "vistar/server/base64.hpp"
#include "vistar/server/camera_server.hpp"
#include "vistar/server/json.hpp"

namespace vistar::server {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoFile = "No file specified";
constexpr const char* kOutside = "File is outside recording directory";
constexpr const char* kCannotOpen = "Cannot open FITS file";

// The capacity, free and available bytes of the file system holding `path`; left out
// when the query fails.
void appendDiskSpace(JsonObject& answer, const fs::path& path) {
  std::error_code error;
  const fs::space_info space = fs::space(path, error);
  if (error) return;
  answer.integer("disk_capacity", space.capacity)
      .integer("disk_free", space.free)
      .integer("disk_available", space.available);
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

// The FITS file a request's "file" field names, opened read-only: the answer's error
// message when there is none inside the recording directory or it does not open.
struct RequestedFits {
  std::string file;   // the field as sent
  std::string error;  // empty when `fits` is open
  FitsInput fits;
};

void openRequestedFits(const std::string& body, const fs::path& root, RequestedFits& out) {
  out.file = jsonStringField(body, "file");
  if (out.file.empty()) {
    out.error = kNoFile;
    return;
  }
  const std::optional<fs::path> path = pathInside(root, out.file);
  if (!path) {
    out.error = kOutside;
    return;
  }
  // Only regular files: opening a FIFO or a device would wait or read without end.
  std::error_code error;
  if (!fs::is_regular_file(*path, error) || !out.fits.open(path->string())) out.error = kCannotOpen;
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

std::string cellJson(const TableColumn& column, std::size_t row) {
  if (!column.readable[row]) return "null";
  switch (column.kind) {
    case TableColumn::Kind::Integer: return std::to_string(column.integers[row]);
    case TableColumn::Kind::Text: return jsonString(column.texts[row]);
    case TableColumn::Kind::Real: break;
  }
  return jsonFixed(column.reals[row], 6);
}

std::string tableRowsJson(const TimestampTable& table) {
  std::string json = "[";
  for (std::size_t row = 0; row < static_cast<std::size_t>(table.rows); ++row) {
    if (row != 0) json += ',';
    json += '[';
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      if (column != 0) json += ',';
      json += cellJson(table.columns[column], row);
    }
    json += ']';
  }
  return json + "]";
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
  appendDiskSpace(answer, config_.recording.directory);
  return answer.str();
}

std::string CameraServer::handleRecordingStorage(const std::string& body) {
  const fs::path base = canonicalForm(config_.recording.directory);
  fs::path folder = base;
  const std::string requested = jsonStringField(body, "dir");
  if (!requested.empty()) {
    if (const std::optional<fs::path> inside = pathInside(base, requested)) folder = *inside;
  }
  const StorageListing listing = listStorage(folder, base, fits_classes_.get());
  std::vector<std::string> entries;
  entries.reserve(listing.entries.size());
  for (const StorageEntry& entry : listing.entries) entries.push_back(storageEntryJson(entry));
  JsonObject answer;
  answer.text("directory", folder.string())
      .text("base_directory", base.string())
      .raw("files", jsonArray(entries))
      .integer("count", entries.size())
      .integer("total_stored", listing.total_bytes);
  appendDiskSpace(answer, folder);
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
      .integer("num_hdus", hdus.size())
      .raw("hdus", jsonArray(hdus))
      .str();
}

std::string CameraServer::handleRecordingHeader(const std::string& body) {
  RequestedFits requested;
  openRequestedFits(body, config_.recording.directory, requested);
  if (!requested.error.empty()) return statusErrorJson(requested.error);
  const int hdu = integerField(body, "hdu").value_or(0);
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
  const std::optional<TimestampTable> table = readTimestampTable(requested.fits);
  if (!table) return R"({"status":"ok","has_timestamps":false,"rows":[]})";
  std::vector<std::string> names;
  for (const TableColumn& column : table->columns) names.push_back(column.name);
  return JsonObject()
      .text("status", "ok")
      .boolean("has_timestamps", true)
      .integer("num_rows", table->rows)
      .raw("columns", jsonStringArray(names))
      .raw("rows", tableRowsJson(*table))
      .str();
}

std::string CameraServer::handleRecordingImage(const std::string& body) {
  RequestedFits requested;
  openRequestedFits(body, config_.recording.directory, requested);
  if (!requested.error.empty()) return statusErrorJson(requested.error);
  const int hdu = integerField(body, "hdu").value_or(1);
  const int frame = integerField(body, "frame").value_or(0);
  const PlanePreview preview = previewPlane(requested.fits, hdu, frame);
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
