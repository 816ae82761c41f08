/*
 * Writes one frame as a single-HDU FITS file: it is created under a temporary name through the
 * session folder's reachable name, checked on disk for exactly one complete HDU, then published
 * under the name the pattern and overwrite policy give. Every failure path fills `failure`, logs
 * and removes the temporary file.
 */
#include "recording/single_frame_writer.hpp"

#include <cerrno>

#include "nubra/fnd/log.hpp"
#include "recording/file_naming.hpp"
#include "recording/fits_file.hpp"
#include "recording/frame_failure_log.hpp"
#include "recording/write_failure.hpp"
#include "recording/written_file_check.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

std::optional<std::string> writeSingleFrameFile(const DataFrame& frame, const FramePlane& plane,
                                                const RecordingConfig& config, const SessionFolder& folder,
                                                const std::string& cameraName,
                                                const HeaderKeywords& keywords, ImageDataWriter& data,
                                                std::string& failure) {
  const std::string wanted_name = expandPattern(config.filename_pattern, cameraName, config.file_id, frame.frame_id);
  const std::string wanted = folder.pathOf(wanted_name);
  const std::string temporary = temporaryPathFor(wanted_name);
  // A leftover temporary from an interrupted write is removed first, so create() starts from an
  // empty name.
  folder.discard(temporary);  // left over from an interrupted write

  FitsFile file;
  // errno is cleared so that a nonzero value after a cfitsio failure comes from this write,
  // letting writeFailureText prefer the system's reason.
  errno = 0;
  int status = file.create(folder.reachableName(temporary));
  if (status != 0) {
    failure = writeFailureText(errno, status, wanted);
    LOG_FRAME_FAILURE("FitsRecorder: cannot create file '{}' (cfitsio status={})", wanted, status);
    return std::nullopt;
  }
  long long sizes[2] = {frame.width, frame.height};
  // These cfitsio-style calls pass status along and do nothing once it is nonzero, so one check
  // after close covers the whole sequence.
  createImage(file.get(), plane.type, 2, sizes, laterKeywordCount(kFrameKeywords, keywords), status);
  data.write(file.get(), plane.type, frame.data.data(), plane.elements, 0, status);
  writeFrameHeaders(file.get(), frame, cameraName, keywords, status);
  file.close(status);
  if (status == 0) {
    // The file is read back and must hold exactly one complete HDU ending at the file's end;
    // otherwise the checker's errno becomes the reason of a WRITE_ERROR.
    const WrittenFile written = checkWrittenFits(folder, temporary, 1);
    if (written.error != 0) {
      status = WRITE_ERROR;
      errno = written.error;
    }
  }
  if (status != 0) {
    failure = writeFailureText(errno, status, wanted);
    LOG_FRAME_FAILURE("FitsRecorder: error writing '{}' (cfitsio status={})", wanted, status);
    // Removing the temporary keeps the promise that a failed write leaves no file behind.
    folder.discard(temporary);
    return std::nullopt;
  }

  // The overwrite policy decides whether an existing file is replaced or the next free name is
  // used.
  const PublishedFile published = folder.publish(temporary, wanted_name, config.overwrite_policy);
  if (!published.ok) {
    failure = published.error + ": " + wanted;
    LOG_FRAME_FAILURE("FitsRecorder: cannot rename '{}' to '{}': {}", folder.pathOf(temporary), wanted,
                      published.error);
    folder.discard(temporary);
    return std::nullopt;
  }
  LOG_DEBUG("FitsRecorder: wrote frame {} to '{}'", frame.frame_id, published.path);
  return published.path;
}

}  // namespace vistar::server
