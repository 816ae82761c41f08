#include "live/live_image_message.hpp"

#include <fmt/format.h>

#include "vistar/server/base64.hpp"
#include "vistar/server/json.hpp"
#include "vistar/server/pixel_size.hpp"

namespace vistar::server {

std::string liveImageMessage(const LiveImageFields& fields, const std::vector<std::uint8_t>& image,
                             bool with_changed) {
  const DataFrame& frame = *fields.frame;
  std::string text = fmt::format(
      "{{\"status\":\"ok\",{}\"width\":{},\"height\":{},\"frame_id\":{},\"datatype\":{},\"encoding\":\"{}\","
      "\"bytes_per_pixel\":{},\"image\":\"",
      with_changed ? "\"changed\":true," : "", fields.width, fields.height, frame.frame_id,
      jsonString(nubra::fnd::GetDataTypeStr2(frame.data_type)), fields.raw ? "raw" : "jpeg",
      bytesPerSample(frame.data_type));
  text.reserve(text.size() + (image.size() + 2) / 3 * 4 + 2);
  base64Append(text, image.data(), image.size());  // the base64 alphabet needs no escaping
  text += fmt::format("\",\"frame_width\":{},\"frame_height\":{},\"stretch\":\"{}\"}}", frame.width, frame.height,
                      stretchModeName(fields.stretch));
  return text;
}

}  // namespace vistar::server
