/*
 * Streams camera frames into one FITS cube written under a temporary name and renamed to its final
 * name at close. writeFrame creates the file at the first frame through start, refuses later
 * frames whose shape differs (matchesCube), raises NAXIS3 through growByOnePlane, and writes and
 * flushes each plane before spooling its time row. status_ carries the cfitsio status from call to
 * call, and failure_ keeps the text of the failure. At close, complete adds the keywords and the
 * table, and closedWhole measures the file. After any failure, salvage cuts the file after its
 * last complete plane and completes it again, first with the table and then without it, before
 * publishing.
 */
#include "recording/cube_writer.hpp"

#include <cerrno>

#include "nubra/fnd/log.hpp"
#include "recording/file_naming.hpp"
#include "recording/frame_failure_log.hpp"
#include "recording/timestamp_table_writer.hpp"
#include "recording/write_failure.hpp"
#include "recording/written_file_check.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

namespace {

// Used only to name data types in the log messages.
std::string typeName(nubra::fnd::DataType type) { return nubra::fnd::GetDataTypeStr2(type); }

}  // namespace

CubeWriter::CubeWriter(const RecordingConfig& config, const SessionFolder& folder, const std::string& cameraName,
                       const HeaderKeywords& keywords)
    : config_(config), folder_(folder), cameraName_(cameraName), keywords_(keywords) {}

bool CubeWriter::writeFrame(const DataFrame& frame, const FramePlane& plane, ImageDataWriter& data) {
  // Once a write has failed on an open file, each later frame is refused without touching the
  // file.
  if (failed()) return false;
  if (!file_.isOpen()) {
    // A failed start leaves file_ closed, so failed() stays false and the next frame tries to
    // create the cube again.
    if (!start(frame, plane)) return false;
  } else if (!matchesCube(frame)) {
    LOG_WARNING("FitsRecorder: skipping frame {} ({}x{}, dtype={}): the cube holds {}x{}, dtype={}", frame.frame_id,
                frame.width, frame.height, typeName(frame.data_type), width_, height_, typeName(dataType_));
    return false;
  }
  // The same receive time feeds both the frame's time row and the span written into the header at
  // close.
  const auto recorded_at = receivedAt(frame);
  // The first frame fills the NAXIS3 = 1 set by start. For example, the third frame (frames_ = 2)
  // first raises NAXIS3 to 3.
  if (frames_ > 0) growByOnePlane();
  const long long npix = static_cast<long long>(plane_.elements);
  LOG_DEBUG("FitsRecorder: writing cube frame {}/{} (fpixel={}, npix={}, buf_size={})", frames_ + 1, frames_ + 1,
            1 + frames_ * npix, npix, frame.data.size());
  // errno is cleared so that noteFailure reports only an errno set by this write or flush.
  errno = 0;
  // The plane goes behind the frames_ planes already written. The log's element offset is 1 +
  // frames_ * npix, so the third frame of a 100x100 cube starts at pixel 20001.
  data.write(file_.get(), plane_.type, frame.data.data(), plane_.elements,
             frames_ * static_cast<long long>(plane_.bytes()), status_);
  // On disk now, so that the file can be cut after this plane if a later one fails.
  fits_flush_buffer(file_.get(), 0, &status_);
  // status_ holds the result of both the write and the flush, because each cfitsio call adds to
  // the same status.
  if (status_ != 0) {
    noteFailure(errno, wantedPath_);
    LOG_FRAME_FAILURE("FitsRecorder: fits_write_img failed at frame {}: {} (cfitsio status={})", frames_, failure_,
                      status_);
    return false;
  }
  // The row follows its plane onto the disk: the rows kept are the planes known complete.
  if (!timestamps_.append(makeTimestampRow(frame, recorded_at))) {
    status_ = WRITE_ERROR;
    noteFailure(errno, wantedPath_);
    LOG_ERROR("FitsRecorder: cannot keep the time of frame {} for the TIMESTAMPS table", frame.frame_id);
    return false;
  }
  // Only the first counted frame sets the start time and the first exposure; every frame moves the
  // end time.
  if (frames_ == 0) {
    span_.first = recorded_at;
    span_.first_exposure_us = frame.expo_time;
  }
  span_.last = recorded_at;
  // Raised last, only after both the plane and its row are on disk. frames_ is what every cut and
  // NAXIS3 value relies on.
  ++frames_;
  return true;
}

bool CubeWriter::start(const DataFrame& frame, const FramePlane& plane) {
  // The frame id is 0 because one name serves the whole cube, and a ${timestamp} in the pattern
  // takes the first frame's time.
  wantedName_ = expandPattern(config_.filename_pattern, cameraName_, config_.file_id, 0);
  const std::string wanted = folder_.pathOf(wantedName_);
  wantedPath_ = wanted;
  temporaryName_ = temporaryPathFor(wantedName_);
  folder_.discard(temporaryName_);  // left over from an interrupted session
  errno = 0;
  status_ = file_.create(folder_.reachableName(temporaryName_));
  if (status_ != 0) {
    noteFailure(errno, wanted);
    LOG_ERROR("FitsRecorder: cannot create cube file '{}' (cfitsio status={})", wanted, status_);
    return false;
  }
  long long sizes[3] = {frame.width, frame.height, 1};
  long long head = 0, data_end = 0;
  // A failure here shows in the next call's result, because cfitsio calls return at once while
  // status_ is nonzero.
  createImage(file_.get(), plane.type, 3, sizes, laterKeywordCount(kCubeKeywords, keywords_), status_);
  // dataStart_ is kept so that a later cut can find where the planes begin.
  if (fits_get_hduaddrll(file_.get(), &head, &dataStart_, &data_end, &status_) != 0) {
    noteFailure(errno, wanted);
    LOG_ERROR("FitsRecorder: fits_create_img failed (cfitsio status={})", status_);
    file_.close(status_);
    folder_.discard(temporaryName_);
    return false;
  }
  // The spool's header carries what the table needs at close, or for completing the cube after an
  // interrupted session.
  const SpoolHeader wanted_at_close{config_.cube_timestamp_table, cameraName_, keywords_};
  if (!timestamps_.create(folder_.reachableName(TimestampSpool::pathFor(temporaryName_)), wanted_at_close)) {
    noteFailure(errno, wanted);
    LOG_ERROR("FitsRecorder: cannot make the file of the cube's frame times beside '{}': {}",
              folder_.pathOf(temporaryName_), failure_);
    // The close's own status is not kept, since failure_ already says why the cube could not
    // start.
    int ignored = 0;
    file_.close(ignored);
    folder_.discard(temporaryName_);
    return false;
  }
  // The cube's shape is fixed only once both the cube file and the spool exist.
  width_ = frame.width;
  height_ = frame.height;
  dataType_ = frame.data_type;
  plane_ = plane;
  frames_ = 0;
  return true;
}

bool CubeWriter::matchesCube(const DataFrame& frame) const {
  return frame.width == width_ && frame.height == height_ && frame.data_type == dataType_;
}

// NAXIS3 + 1, then cfitsio re-reads the header so that the next plane lies inside the
// data unit. Nothing is written for the new plane until its pixels come.
bool CubeWriter::growByOnePlane() {
  fits_modify_key_lng(file_.get(), "NAXIS3", frames_ + 1, "&", &status_);
  fits_set_hdustruc(file_.get(), &status_);
  return status_ == 0;
}

void CubeWriter::noteFailure(int saved_errno, const std::string& wanted) {
  // The text combines errno and the cfitsio status with the wanted path.
  failure_ = writeFailureText(saved_errno, status_, wanted);
}

void CubeWriter::complete(bool with_table) {
  span_.frames = frames_;
  writeCubeHeaders(file_.get(), cameraName_, span_, keywords_, status_);
  // No table is written for an empty cube or after the keywords failed.
  if (with_table && frames_ > 0 && status_ == 0) {
    writeTimestampTable(file_.get(), timestamps_, frames_, status_);
  }
}

bool CubeWriter::salvageAfter(int saved_errno, const std::string& wanted) {
  // An earlier failure's text is kept, since it names the first cause.
  if (failure_.empty()) noteFailure(saved_errno, wanted);
  return salvage(wanted);
}

bool CubeWriter::salvage(const std::string& wanted) {
  // The file is closed through a copy of the status, so status_ keeps the error that led here.
  int ignored = status_ != 0 ? status_ : 1;
  file_.close(ignored);
  // With no complete plane, there is nothing worth keeping.
  if (frames_ == 0) {
    folder_.discard(temporaryName_);
    LOG_WARNING("FitsRecorder: cube '{}' not kept: it holds no complete frame", wanted);
    return false;
  }
  bool cut_failed = false;
  if (completeAfterCut(config_.cube_timestamp_table, wanted, cut_failed)) {
    LOG_WARNING("FitsRecorder: cube '{}' ends at its last complete plane ({} frames) after a write error", wanted,
                frames_);
    return true;
  }
  // The second try, without the table, runs only if the table was wanted and the cut itself
  // worked; a failed cut would fail the same way again.
  if (config_.cube_timestamp_table && !cut_failed && completeAfterCut(false, wanted, cut_failed)) {
    LOG_WARNING("FitsRecorder: cube '{}' kept without its TIMESTAMPS table ({} frames): {}", wanted, frames_,
                failure_);
    return true;
  }
  LOG_ERROR("FitsRecorder: cube '{}' lost after a write error: {}", wanted, failure_);
  if (!cut_failed) folder_.discard(temporaryName_);  // one that could not be cut stays for its recovery
  return false;
}

bool CubeWriter::completeAfterCut(bool with_table, const std::string& wanted, bool& cut_failed) {
  // On the second try the file may still be open from the first try's reopening.
  if (file_.isOpen()) {
    int ignored = 1;
    file_.close(ignored);
  }
  // Cut at the end of the last complete plane's block: the fill up to it reads as zeros.
  constexpr long long kBlock = 2880;
  // For example, with dataStart_ 2880, planes of 20000 bytes and 3 frames, data_end is 62880.
  // Rounded up to whole 2880-byte FITS blocks, the file is cut at 63360.
  const long long data_end = dataStart_ + frames_ * static_cast<long long>(plane_.bytes());
  const int cut = folder_.cut(temporaryName_, (data_end + kBlock - 1) / kBlock * kBlock);
  cut_failed = cut != 0;
  // The file is reopened only after a successful cut.
  const int status = cut == 0 ? file_.openForWriting(folder_.reachableName(temporaryName_)) : 0;
  if (cut != 0 || status != 0) {
    failure_ = writeFailureText(cut, status, wanted);
    return false;
  }
  // status_ is reset so that the header edits are not skipped because of the old error.
  status_ = 0;
  // Sets NAXIS3 to the complete planes, dropping a plane that was grown but never finished.
  fits_modify_key_lng(file_.get(), "NAXIS3", frames_, "&", &status_);
  fits_set_hdustruc(file_.get(), &status_);
  complete(with_table);
  errno = 0;
  file_.close(status_);
  // The file is measured even when cfitsio reported a good close.
  closedWhole(with_table);
  if (status_ != 0) {
    failure_ = writeFailureText(errno, status_, wanted);
    return false;
  }
  return true;
}

void CubeWriter::closedWhole(bool with_table) {
  if (status_ != 0) return;
  // The file is expected to hold two HDUs with a table for at least one frame, and one HDU
  // otherwise.
  const WrittenFile written = checkWrittenFits(folder_, temporaryName_, with_table && frames_ > 0 ? 2 : 1);
  if (written.error == 0) return;
  status_ = WRITE_ERROR;
  // errno takes the measured error so that the failure text reports it.
  errno = written.error;
}

std::optional<std::string> CubeWriter::close() {
  // No frame ever opened a cube, so there is nothing to write or rename.
  if (!file_.isOpen()) return std::nullopt;
  LOG_INFO("FitsRecorder: writing cube ({} frames, {}x{}, dtype={})", frames_, width_, height_, typeName(dataType_));
  const std::string wanted = wantedPath_;  // named when its first frame came, as its temporary file is
  errno = 0;
  // After an earlier failure the normal completion is skipped, and the cube goes straight to
  // salvage.
  if (status_ == 0) complete(config_.cube_timestamp_table);
  if (status_ == 0) file_.close(status_);
  closedWhole(config_.cube_timestamp_table);
  const bool kept = status_ == 0 || salvageAfter(errno, wanted);
  if (!kept) {
    // The cube is lost, so its spooled rows are removed too.
    timestamps_.discard();
    return std::nullopt;
  }
  const PublishedFile published = folder_.publish(temporaryName_, wantedName_, config_.overwrite_policy);
  if (!published.ok) {
    // Kept beside the file left under its temporary name, for its recovery.
    timestamps_.close();
    failure_ = folder_.reportUnpublished(temporaryName_, wantedName_, published.error);
    return std::nullopt;
  }
  // The rows now live in the published file's table, so the spool is no longer needed.
  timestamps_.discard();
  LOG_INFO("FitsRecorder: wrote cube '{}' ({} frames, {}x{})", published.path, frames_, width_, height_);
  return published.path;
}

}  // namespace vistar::server
