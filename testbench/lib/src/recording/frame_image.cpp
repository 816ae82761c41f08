#include "recording/frame_image.hpp"

#include "nubra/fnd/data_type.hpp"
#include "nubra/fnd/log.hpp"
#include "recording/frame_failure_log.hpp"
#include "vistar/server/fits_recorder.hpp"

namespace vistar::server {

std::optional<FramePlane> framePlane(const DataFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) {
    LOG_FRAME_FAILURE("FitsRecorder: frame {} cannot be written: size {}x{}", frame.frame_id, frame.width, frame.height);
    return std::nullopt;
  }
  FramePlane plane{fitsPixelType(frame.data_type),
                   static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height)};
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
  fits_create_imgll(file, type.imageType, axes, sizes, &status);
  fits_set_hdrsize(file, laterKeywords, &status);
  return status;
}

int writeFrameHeaders(fitsfile* file, const DataFrame& frame, const std::string& cameraName, int& status) {
  const std::string date_obs = isoTimestamp();
  const std::string data_type = nubra::fnd::GetDataTypeStr2(frame.data_type);
  fits_write_key_str(file, "DATE-OBS", date_obs.c_str(), "Observation date (UTC)", &status);
  fits_write_key_str(file, "CAMERA", cameraName.c_str(), "Camera name", &status);
  fits_write_key_lng(file, "FRAMEID", frame.frame_id, "Frame sequence number", &status);
  fits_write_key_str(file, "DATATYPE", data_type.c_str(), "Pixel data type", &status);
  return status;
}

int writeCubeHeaders(fitsfile* file, const std::string& cameraName, long long frames, int& status) {
  const std::string date_obs = isoTimestamp();
  fits_write_key_str(file, "DATE-OBS", date_obs.c_str(), "Observation date (UTC)", &status);
  fits_write_key_str(file, "CAMERA", cameraName.c_str(), "Camera name", &status);
  fits_write_key_lng(file, "NFRAMES", frames, "Number of frames in cube", &status);
  return status;
}

}  // namespace vistar::server
