#pragma once
// The cube layout: one primary image of width x height x frames, then, when enabled, a
// TIMESTAMPS binary table with one row per frame.
//
// Frames are streamed: the file is created at the first frame with NAXIS3 = 1, and each
// later frame raises NAXIS3 by one and is written behind the previous ones, so no frame
// stays in memory. The table rows wait in a spool file beside the cube's temporary
// file, appended once their plane is on disk (a killed server's cube is completed from
// them at the next start, see interrupted_recordings.hpp). At close the cube's
// keywords and the table are added and the file is renamed to its final name; the file
// is the one a single write of the whole cube would give.
//
// Each plane is flushed to the file once written. After a failed write the file is cut
// after its last complete plane and completed with NAXIS3, NFRAMES and the table rows of
// exactly those planes, so the frames already written are kept under the final name;
// when the table no longer fits (a full disk), the planes are kept without it.

#include <optional>
#include <string>

#include "nubra/fnd/data_type.hpp"
#include "recording/fits_file.hpp"
#include "recording/frame_image.hpp"
#include "recording/image_data_writer.hpp"
#include "recording/session_folder.hpp"
#include "recording/timestamp_spool.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class CubeWriter {
 public:
  // `keywords`: the session's extra keywords, written into the cube's header.
  CubeWriter(const RecordingConfig& config, const SessionFolder& folder, const std::string& cameraName,
             const HeaderKeywords& keywords);

  // Appends one frame. The first frame fixes the cube's width, height and data type; a
  // later frame that differs is skipped with a warning. After a failed write every
  // later frame fails too (the session ends: failed() is true, failure() says why).
  bool writeFrame(const DataFrame& frame, const FramePlane& plane, ImageDataWriter& data);
  // A write into the cube failed (one that could not create it is tried again).
  bool failed() const { return file_.isOpen() && status_ != 0; }
  // The latest failure's text ("REASON: PATH"), empty when there was none.
  const std::string& failure() const { return failure_; }
  // Planes the cube holds.
  long long frames() const { return frames_; }

  // Completes the cube and renames it to its final name, which is returned. Nothing
  // when no frame was written or the cube could not be completed or renamed (logged,
  // failure() set).
  std::optional<std::string> close();

 private:
  bool start(const DataFrame& frame, const FramePlane& plane);
  bool matchesCube(const DataFrame& frame) const;
  bool growByOnePlane();
  // Writes the cube's keywords and, when `with_table`, the table for the planes written.
  void complete(bool with_table);
  // After a failure: the file cut after its last complete plane and completed again;
  // when even that fails with the table (no room for it), completed without the table.
  bool salvage(const std::string& wanted);
  // Cuts the file after its last complete plane, sets NAXIS3 and completes it. False
  // (why in failure_; `cut_failed` when the cut itself failed) when it could not.
  bool completeAfterCut(bool with_table, const std::string& wanted, bool& cut_failed);
  // After a close that cfitsio saw succeed: the file is measured (see
  // written_file_check.hpp); a short one sets status_ and errno.
  void closedWhole(bool with_table);
  // The same, noting the failure first unless a write already did.
  bool salvageAfter(int saved_errno, const std::string& wanted);
  void noteFailure(int saved_errno, const std::string& wanted);

  const RecordingConfig& config_;
  const SessionFolder& folder_;
  const std::string& cameraName_;
  const HeaderKeywords& keywords_;
  FitsFile file_;
  int status_ = 0;
  std::string wantedName_;
  std::string wantedPath_;  // for messages
  std::string temporaryName_;
  std::string failure_;
  long long dataStart_ = 0;  // byte offset of the first plane
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  nubra::fnd::DataType dataType_ = nubra::fnd::datatype::Byte;
  FramePlane plane_;
  long long frames_ = 0;
  CubeSpan span_;  // times and exposure of the frames written
  TimestampSpool timestamps_;
};

}  // namespace vistar::server
