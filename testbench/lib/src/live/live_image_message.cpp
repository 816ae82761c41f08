/*
 * Formats the live-image messages. leadingMembers and trailingMembers write the JSON around the
 * image. The text form base64-encodes the image between them, and the binary form joins them into
 * one header followed by the raw bytes.
 */
#include "live/live_image_message.hpp"

#include <fmt/format.h>

#include "vistar/server/base64.hpp"
#include "vistar/server/json.hpp"
#include "vistar/server/pixel_size.hpp"

namespace vistar::server {
namespace {

// The members before "image", with a trailing comma.
std::string leadingMembers(const LiveImageFields& fields, bool with_changed) {
  const DataFrame& frame = *fields.frame;
  // Doubled braces are literal in fmt, so the text opens with '{'. The datatype name goes through
  // jsonString and is therefore quoted and escaped.
  return fmt::format(
      "{{\"status\":\"ok\",{}\"width\":{},\"height\":{},\"frame_id\":{},\"datatype\":{},\"encoding\":\"{}\","
      "\"bytes_per_pixel\":{},",
      with_changed ? "\"changed\":true," : "", fields.width, fields.height, frame.frame_id,
      jsonString(nubra::fnd::GetDataTypeStr2(frame.data_type)), fields.raw ? "raw" : "jpeg",
      bytesPerSample(frame.data_type));
}

// The members after "image", with the closing brace.
std::string trailingMembers(const LiveImageFields& fields) {
  return fmt::format("\"frame_width\":{},\"frame_height\":{},\"stretch\":\"{}\",\"binning\":{}}}",
                     fields.frame->width, fields.frame->height, stretchModeName(fields.stretch), fields.binning);
}

}  // namespace

std::string liveImageMessage(const LiveImageFields& fields, const std::vector<std::uint8_t>& image,
                             bool with_changed) {
  std::string text = leadingMembers(fields, with_changed);
  const std::string trailing = trailingMembers(fields);
  // Reserves the base64 length, four characters for each started group of three bytes (10 bytes
  // give 16), plus room for the image member's name, quotes and comma.
  text.reserve(text.size() + (image.size() + 2) / 3 * 4 + trailing.size() + 16);
  text += "\"image\":\"";
  base64Append(text, image.data(), image.size());  // the base64 alphabet needs no escaping
  text += "\",";
  text += trailing;
  return text;
}

std::string binaryLiveImageMessage(const LiveImageFields& fields, const std::vector<std::uint8_t>& image) {
  const std::string header = leadingMembers(fields, false) + trailingMembers(fields);
  // The header length is written in 32 bits.
  const auto length = static_cast<std::uint32_t>(header.size());
  std::string message;
  message.reserve(4 + header.size() + image.size());
  // Lowest byte first: a 300-byte header gives 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) message += static_cast<char>((length >> shift) & 0xffu);
  message += header;
  message.append(reinterpret_cast<const char*>(image.data()), image.size());
  return message;
}

}  // namespace vistar::server
