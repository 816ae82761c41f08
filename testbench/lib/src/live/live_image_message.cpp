#include "live/live_image_message.hpp"

#include <fmt/format.h>

#include "vistar/server/json.hpp"
#include "vistar/server/pixel_size.hpp"

namespace vistar::server {

std::string liveImageMessage(const LiveImageFields& fields, const std::string& base64_image, bool with_changed) {
  const DataFrame& frame = *fields.frame;
  std::string text = fmt::format(
      "{{\"status\":\"ok\",{}\"width\":{},\"height\":{},\"frame_id\":{},\"datatype\":{},\"encoding\":\"{}\","
      "\"bytes_per_pixel\":{},\"image\":\"",
      with_changed ? "\"changed\":true," : "", fields.width, fields.height, frame.frame_id,
      jsonString(nubra::fnd::GetDataTypeStr2(frame.data_type)), fields.raw ? "raw" : "jpeg",
      bytesPerSample(frame.data_type));
  text.reserve(text.size() + base64_image.size() + 2);
  text += base64_image;  // the base64 alphabet needs no escaping
  text += "\"}";
  return text;
}

}  // namespace vistar::server
