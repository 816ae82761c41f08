#pragma once
// The multi-extension layout: one file per session, the first frame in the primary HDU
// and one IMAGE extension for every later frame. The file is created when the session
// opens, under a temporary name, and gets its final name when the session closes.
//
// Each HDU is flushed to the file once written, and the end of the last complete one is
// kept: after a failed write the file is cut there, so the frames already written are
// kept under the final name.

#include <optional>
#include <string>

#include "recording/fits_file.hpp"
#include "recording/frame_image.hpp"
#include "recording/image_data_writer.hpp"
#include "recording/session_folder.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class MefWriter {
 public:
  // `keywords`: the session's extra keywords, written into every HDU.
  MefWriter(const RecordingConfig& config, const SessionFolder& folder, const std::string& cameraName,
            const HeaderKeywords& keywords);

  // Creates the file; false (logged) on failure.
  bool open();
  // The path the file is meant to get (the policy may choose another at close when
  // this one has been taken meanwhile).
  const std::string& path() const { return path_; }

  // Appends one HDU. After a failed write every later frame fails too (the session
  // ends: failed() is true, failure() says why).
  bool writeFrame(const DataFrame& frame, const FramePlane& plane, ImageDataWriter& data);
  bool failed() const { return status_ != 0; }
  // The latest failure's text ("REASON: PATH"), empty when there was none.
  const std::string& failure() const { return failure_; }
  // HDUs the file holds (after close(): those kept).
  int frames() const { return hdus_; }

  // Completes the file (after a failed write: cut after its last complete HDU) and
  // renames it to its final name, which is returned. Nothing when no file is kept: no
  // frame was written, or it could not be completed or renamed (logged, failure() set).
  std::optional<std::string> close();

 private:
  // After a close that cfitsio saw succeed: the file is measured (see
  // written_file_check.hpp); when it is short, status_ and errno are set and only the
  // extensions whole on disk are counted and kept.
  void keepWholeExtensions();

  const RecordingConfig& config_;
  const SessionFolder& folder_;
  const std::string& cameraName_;
  const HeaderKeywords& keywords_;
  FitsFile file_;
  int status_ = 0;
  int hdus_ = 0;
  long long completeEnd_ = 0;  // byte length of the file up to its last complete HDU
  std::string failure_;
  std::string wantedName_;
  std::string path_;
  std::string temporaryName_;
};

}  // namespace vistar::server
