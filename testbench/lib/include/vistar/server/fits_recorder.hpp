#pragma once
// Writes the frames of one recording session to FITS files, in one of three layouts
// chosen by the recording format: "fits:mef" (one multi-extension file, one image HDU
// per frame), "fits:cube" (one three-dimensional image, optionally followed by a
// TIMESTAMPS table), anything else (one file per frame).
//
// Every file is written under a temporary name in its directory (a dot name ending in
// ".part") and renamed to its final name once complete, so a file carrying its final
// name is always whole. A failed write never costs the frames already written: a
// one-file layout's file is cut after its last complete frame and kept. A cube is streamed to disk frame by frame; its memory does not
// grow with the length of the session.
//
// Used by one thread at a time; no operation throws for a failed write.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vistar/server/data_frame.hpp"
#include "vistar/server/header_keyword.hpp"
#include "vistar/server/server_config.hpp"

namespace vistar::server {

class FitsRecorder {
 public:
  // `cameraKeywords` (read from the camera when the session starts) and the operator's
  // keywords of `config` go into every image header, after the recorder's own. The
  // session's folder (config.directory) is opened beneath `recordingRoot` and its files
  // are reached through that folder's descriptor only; an empty root makes the folder
  // its own root.
  FitsRecorder(const RecordingConfig& config, const std::string& cameraName, HeaderKeywords cameraKeywords = {},
               std::string recordingRoot = {});
  // Closes an open session as close() does.
  ~FitsRecorder();
  FitsRecorder(const FitsRecorder&) = delete;
  FitsRecorder& operator=(const FitsRecorder&) = delete;

  // Creates the directory (and, for "fits:mef", the session's file) and resets the
  // counters and the file list. False when already open or when that fails.
  bool open();
  // Writes one frame. False when no session is open or the frame could not be written
  // (then only writeErrors() changes).
  bool recordFrame(const DataFrame& frame);
  // Completes the session's files, logs the session summary. Nothing when not open.
  void close();

  bool isOpen() const;
  int framesWritten() const;
  // Pixel bytes of the frames written (the size of each frame's pixel buffer).
  std::uint64_t bytesWritten() const;
  // Frames of this session that could not be written (also those of a one-file layout's
  // file that could not be kept at close).
  int writeErrors() const;
  // A write of a one-file layout ("fits:mef", "fits:cube") failed: the session must end,
  // its file is cut at close after its last complete frame. One file per frame never
  // fails for good (the next frame is tried again).
  bool failed() const;
  // The latest failure's text ("No space left on device: DIR/NAME.fits"), empty when
  // there was none.
  std::string lastError() const;
  std::string getLastFilePath() const;
  // Paths of this session's files, in order.
  std::vector<std::string> getWrittenFiles() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// UTC time now as "YYYY-MM-DDTHH:MM:SS.mmm" (milliseconds truncated).
std::string isoTimestamp();

// Replaces, in four passes in this order, every "${camera_name}", "${file_id}",
// "${timestamp}" (UTC now as "YYYY-MM-DDTHH-MM-SS.mmm", taken afresh for each
// occurrence) and "${frame_id}" (at least 6 digits, zero-padded). Text inserted by a
// pass is seen by the later passes only; other text is kept as it is.
std::string expandPattern(const std::string& pattern, const std::string& cameraName, const std::string& fileId,
                          long frameId);

// The path to write: `path` itself for the policy "overwrite" or when nothing exists
// there; otherwise the first free "stem_NNN.ext" (NNN from 001, at least 3 digits, up
// to 99999), or `path` when all of those exist too.
std::string applyOverwritePolicy(const std::string& path, const std::string& policy);

}  // namespace vistar::server
