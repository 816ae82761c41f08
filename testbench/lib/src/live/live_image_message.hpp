#pragma once
// The JSON text that carries one live-view image, sent on /stream and answered by /image.

#include <cstdint>
#include <string>
#include <vector>

#include "vistar/server/data_frame.hpp"
#include "vistar/server/preview_stretch.hpp"

namespace vistar::server {

struct LiveImageFields {
  std::int32_t width = 0;   // size of the encoded image
  std::int32_t height = 0;
  const DataFrame* frame = nullptr;  // the frame the image was made from
  bool raw = true;                   // raw pixel bytes, else a JPEG file
  StretchMode stretch = StretchMode::MinMax;  // of the configured previews
};

// {"status":"ok",["changed":true,]"width":W,"height":H,"frame_id":ID,"datatype":"T",
//  "encoding":"E","bytes_per_pixel":B,"image":"BASE64","frame_width":FW,
//  "frame_height":FH,"stretch":"S"}, the image's bytes encoded straight into the
// message; FW x FH is the frame's own size, S "minmax" or "percentile".
std::string liveImageMessage(const LiveImageFields& fields, const std::vector<std::uint8_t>& image,
                             bool with_changed);

}  // namespace vistar::server
