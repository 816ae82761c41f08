#include "recording/mef_writer.hpp"

#include <cerrno>

#include "nubra/fnd/log.hpp"
#include "recording/file_naming.hpp"
#include "recording/frame_failure_log.hpp"
#include "recording/write_failure.hpp"
#include "recording/written_file_check.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

MefWriter::MefWriter(const RecordingConfig& config, const SessionFolder& folder, const std::string& cameraName,
                     const HeaderKeywords& keywords)
    : config_(config), folder_(folder), cameraName_(cameraName), keywords_(keywords) {}

bool MefWriter::open() {
  wantedName_ = expandPattern(config_.filename_pattern, cameraName_, config_.file_id, 0);
  path_ = folder_.pathOf(folder_.freeName(wantedName_, config_.overwrite_policy));
  temporaryName_ = temporaryPathFor(wantedName_);
  folder_.discard(temporaryName_);  // left over from an interrupted session
  errno = 0;
  status_ = file_.create(folder_.reachableName(temporaryName_));
  hdus_ = 0;
  completeEnd_ = 0;
  if (status_ != 0) {
    failure_ = writeFailureText(errno, status_, path_);
    LOG_ERROR("FitsRecorder: cannot create MEF file '{}' (cfitsio status={})", path_, status_);
    return false;
  }
  return true;
}

bool MefWriter::writeFrame(const DataFrame& frame, const FramePlane& plane, ImageDataWriter& data) {
  if (!file_.isOpen() || status_ != 0) return false;
  errno = 0;
  long long sizes[2] = {frame.width, frame.height};
  createImage(file_.get(), plane.type, 2, sizes, laterKeywordCount(kFrameKeywords, keywords_), status_);
  data.write(file_.get(), plane.type, frame.data.data(), plane.elements, 0, status_);
  writeFrameHeaders(file_.get(), frame, cameraName_, keywords_, status_);
  // The header's END is written again after the keywords (cfitsio otherwise writes it
  // only when the next HDU starts), so that the HDU on disk is whole: the file can be
  // cut after it if a later write fails, or recovered up to it after a kill.
  fits_set_hdustruc(file_.get(), &status_);
  fits_flush_buffer(file_.get(), 0, &status_);
  long long head = 0, data_start = 0, data_end = 0;
  fits_get_hduaddrll(file_.get(), &head, &data_start, &data_end, &status_);
  if (status_ != 0) {
    failure_ = writeFailureText(errno, status_, path_);
    LOG_FRAME_FAILURE("FitsRecorder: error writing MEF extension: {} (cfitsio status={})", failure_, status_);
    return false;
  }
  completeEnd_ = data_end;
  ++hdus_;
  return true;
}

void MefWriter::keepWholeExtensions() {
  const WrittenFile written = checkWrittenFits(folder_, temporaryName_, static_cast<std::size_t>(hdus_));
  if (written.error == 0) return;
  status_ = WRITE_ERROR;
  errno = written.error;
  const auto& whole = written.layout.complete;
  if (whole.size() < static_cast<std::size_t>(hdus_)) {
    hdus_ = static_cast<int>(whole.size());
    completeEnd_ = whole.empty() ? 0 : whole.back().end();
  }
}

std::optional<std::string> MefWriter::close() {
  if (!file_.isOpen()) return std::nullopt;
  if (hdus_ == 0) {
    // A file without any HDU is no FITS file (cfitsio reports an error closing it).
    int ignored = 0;
    file_.close(ignored);
    folder_.discard(temporaryName_);
    LOG_INFO("FitsRecorder: MEF file '{}' not kept: no frame was written", path_);
    return std::nullopt;
  }
  const bool failed_before = status_ != 0;
  errno = 0;
  file_.close(status_);
  if (status_ == 0) keepWholeExtensions();
  if (status_ != 0) {
    if (!failed_before) failure_ = writeFailureText(errno, status_, path_);
    // What follows the last complete HDU is cut away: the frames before it stay.
    const int cut = folder_.cut(temporaryName_, completeEnd_);
    if (cut != 0 || hdus_ == 0) {
      if (cut != 0) failure_ = writeFailureText(cut, 0, path_);
      LOG_ERROR("FitsRecorder: MEF file '{}' lost after a write error: {}", path_, failure_);
      folder_.discard(temporaryName_);
      return std::nullopt;
    }
    LOG_WARNING("FitsRecorder: MEF file '{}' ends at its last complete extension ({} frames) after a write error",
                path_, hdus_);
  }
  const PublishedFile published = folder_.publish(temporaryName_, wantedName_, config_.overwrite_policy);
  if (!published.ok) {
    failure_ = folder_.reportUnpublished(temporaryName_, wantedName_, published.error);
    return std::nullopt;
  }
  LOG_INFO("FitsRecorder: closed MEF file '{}' ({} extensions)", published.path, hdus_);
  return published.path;
}

}  // namespace vistar::server
