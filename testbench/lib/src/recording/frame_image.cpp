/*
 * Helpers that turn one DataFrame into a FITS image through cfitsio. framePlane checks the frame's
 * size against its buffer, createImage makes the image HDU with header room reserved, and
 * writeFrameHeaders or writeCubeHeaders fill in the keywords. Status passes the cfitsio way: each
 * call takes the caller's status and returns it, so a call made after a failure does nothing.
 */
#include "recording/frame_image.hpp"

#include "nubra/fnd/data_type.hpp"
#include "nubra/fnd/log.hpp"
#include "recording/file_naming.hpp"
#include "recording/frame_failure_log.hpp"
#include "recording/header_keywords.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

// Both refusals go through LOG_FRAME_FAILURE, so each thread logs at most one such line a second.
std::optional<FramePlane> framePlane(const DataFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) {
    LOG_FRAME_FAILURE("FitsRecorder: frame {} cannot be written: size {}x{}", frame.frame_id, frame.width, frame.height);
    return std::nullopt;
  }
  FramePlane plane{fitsPixelType(frame.data_type),
                   static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height)};
  // Dividing the buffer size, rather than multiplying the element count, keeps the test free of
  // overflow. For example, a 640×480 16-bit frame has 307200 elements; a 614399-byte buffer gives
  // 307199, so the frame is refused. A longer buffer is accepted.
  if (frame.data.size() / plane.type.bytesPerElement < plane.elements) {
    LOG_FRAME_FAILURE("FitsRecorder: frame {} cannot be written: {}x{} {} needs {} bytes, the buffer holds {}",
              frame.frame_id, frame.width, frame.height, nubra::fnd::GetDataTypeStr2(frame.data_type),
              plane.elements * plane.type.bytesPerElement, frame.data.size());
    return std::nullopt;
  }
  return plane;
}

int createImage(fitsfile* file, const FitsPixelType& type, int axes, long long* sizes, int laterKeywords,
                int& status) {
  // The header room is reserved after the HDU is created because fits_set_hdrsize applies to the
  // current HDU.
  fits_create_imgll(file, type.imageType, axes, sizes, &status);
  fits_set_hdrsize(file, laterKeywords, &status);
  return status;
}

std::chrono::system_clock::time_point receivedAt(const DataFrame& frame) {
  // A receive time of 0 marks a frame without one, and the current time is used instead.
  if (frame.received_unix_ns == 0) return std::chrono::system_clock::now();
  // Nanoseconds since the epoch become the system clock's resolution; duration_cast truncates any
  // remainder.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(frame.received_unix_ns)));
}

namespace {

void writeExposure(fitsfile* file, double exposure_us, int& status) {
  // For example, 2500 µs becomes 0.0025 s.
  double seconds = exposure_us / 1e6;
  fits_update_key_dbl(file, "EXPTIME", seconds, -15, "Exposure time (s)", &status);
}

}  // namespace

int writeFrameHeaders(fitsfile* file, const DataFrame& frame, const std::string& cameraName,
                      const HeaderKeywords& extra, int& status) {
  // These are the five cards that kFrameKeywords counts. laterKeywordCount adds the extra keywords
  // to it when the header room is sized, so adding a card here means changing that constant.
  const std::string date_obs = isoTimestampAt(receivedAt(frame));
  const std::string data_type = nubra::fnd::GetDataTypeStr2(frame.data_type);
  fits_update_key_str(file, "DATE-OBS", date_obs.c_str(), "Frame received (UTC)", &status);
  fits_update_key_str(file, "CAMERA", cameraName.c_str(), "Camera name", &status);
  fits_update_key_lng(file, "FRAMEID", frame.frame_id, "Frame sequence number", &status);
  fits_update_key_str(file, "DATATYPE", data_type.c_str(), "Pixel data type", &status);
  writeExposure(file, frame.expo_time, status);
  return writeHeaderKeywords(file, extra, status);
}

int writeCubeHeaders(fitsfile* file, const std::string& cameraName, const CubeSpan& span,
                     const HeaderKeywords& extra, int& status) {
  const std::string date_obs = isoTimestampAt(span.first);
  const std::string date_end = isoTimestampAt(span.last);
  fits_update_key_str(file, "DATE-OBS", date_obs.c_str(), "First frame received (UTC)", &status);
  fits_update_key_str(file, "CAMERA", cameraName.c_str(), "Camera name", &status);
  // readFitsStructure looks for this card to set has_nframes on the primary header.
  fits_update_key_lng(file, "NFRAMES", span.frames, "Number of frames in cube", &status);
  fits_update_key_str(file, "DATE-END", date_end.c_str(), "Last frame received (UTC)", &status);
  writeExposure(file, span.first_exposure_us, status);
  return writeHeaderKeywords(file, extra, status);
}

// For example, 5 own keywords and 3 extra ones reserve room for 8.
int laterKeywordCount(int own, const HeaderKeywords& extra) { return own + static_cast<int>(extra.size()); }

}  // namespace vistar::server
