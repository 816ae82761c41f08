#include "recording/mef_writer.hpp"

#include "nubra/fnd/log.hpp"
#include "recording/file_naming.hpp"
#include "recording/file_publishing.hpp"
#include "recording/frame_failure_log.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

MefWriter::MefWriter(const RecordingConfig& config, const std::string& cameraName)
    : config_(config), cameraName_(cameraName) {}

bool MefWriter::open() {
  wantedPath_ =
      joinPath(config_.directory, expandPattern(config_.filename_pattern, cameraName_, config_.file_id, 0));
  path_ = applyOverwritePolicy(wantedPath_, config_.overwrite_policy);
  temporaryPath_ = temporaryPathFor(wantedPath_);
  discardFile(temporaryPath_);  // left over from an interrupted session
  status_ = file_.create(temporaryPath_);
  hdus_ = 0;
  if (status_ != 0) {
    LOG_ERROR("FitsRecorder: cannot create MEF file '{}' (cfitsio status={})", path_, status_);
    return false;
  }
  return true;
}

bool MefWriter::writeFrame(const DataFrame& frame, const FramePlane& plane, ImageDataWriter& data) {
  if (!file_.isOpen()) return false;
  long long sizes[2] = {frame.width, frame.height};
  createImage(file_.get(), plane.type, 2, sizes, kFrameKeywords, status_);
  data.write(file_.get(), plane.type, frame.data.data(), plane.elements, 0, status_);
  writeFrameHeaders(file_.get(), frame, cameraName_, status_);
  if (status_ != 0) {
    LOG_FRAME_FAILURE("FitsRecorder: error writing MEF extension (cfitsio status={})", status_);
    return false;
  }
  ++hdus_;
  return true;
}

std::optional<std::string> MefWriter::close() {
  if (!file_.isOpen()) return std::nullopt;
  if (hdus_ == 0) {
    // A file without any HDU is no FITS file (cfitsio reports an error closing it).
    int ignored = 0;
    file_.close(ignored);
    discardFile(temporaryPath_);
    LOG_INFO("FitsRecorder: MEF file '{}' not kept: no frame was written", path_);
    return std::nullopt;
  }
  file_.close(status_);
  if (status_ != 0) {
    LOG_ERROR("FitsRecorder: MEF file '{}' dropped after a write error (cfitsio status={})", path_, status_);
    discardFile(temporaryPath_);
    return std::nullopt;
  }
  const PublishedFile published = publishFile(temporaryPath_, wantedPath_, config_.overwrite_policy);
  if (!published.ok) {
    // The frames are complete: keep them where they are rather than lose the session.
    LOG_ERROR("FitsRecorder: cannot rename '{}' to '{}': {}; the file is kept under its temporary name",
              temporaryPath_, wantedPath_, published.error);
    return std::nullopt;
  }
  LOG_INFO("FitsRecorder: closed MEF file '{}' ({} extensions)", published.path, hdus_);
  return published.path;
}

}  // namespace vistar::server
