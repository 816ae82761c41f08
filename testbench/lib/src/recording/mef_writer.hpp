#pragma once
// The multi-extension layout: one file per session, the first frame in the primary HDU
// and one IMAGE extension for every later frame. The file is created when the session
// opens, under a temporary name, and gets its final name when the session closes.

#include <optional>
#include <string>

#include "recording/fits_file.hpp"
#include "recording/frame_image.hpp"
#include "recording/image_data_writer.hpp"
#include "vistar/server/data_frame.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class MefWriter {
 public:
  MefWriter(const RecordingConfig& config, const std::string& cameraName);

  // Creates the file; false (logged) on failure.
  bool open();
  // The path the file is meant to get (the policy may choose another at close when
  // this one has been taken meanwhile).
  const std::string& path() const { return path_; }

  // Appends one HDU. After a failed write every later frame fails too (the file can
  // no longer be trusted) and the file is dropped at close.
  bool writeFrame(const DataFrame& frame, const FramePlane& plane, ImageDataWriter& data);

  // Completes the file and renames it to its final name, which is returned. Nothing
  // when no file is kept: no frame was written, or a write failed (logged).
  std::optional<std::string> close();

 private:
  const RecordingConfig& config_;
  const std::string& cameraName_;
  FitsFile file_;
  int status_ = 0;
  int hdus_ = 0;
  std::string wantedPath_;
  std::string path_;
  std::string temporaryPath_;
};

}  // namespace vistar::server
