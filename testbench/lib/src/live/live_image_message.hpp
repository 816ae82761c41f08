#pragma once
// The messages that carry one live-view image: the JSON text sent on /stream and
// answered by /image, and the binary form of the same message for /stream?format=binary.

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
  bool raw = true;                   // samples of the frame's type, else a JPEG file
  StretchMode stretch = StretchMode::MinMax;  // of the configured previews
  std::int32_t binning = 1;  // side of the blocks a raw image's samples average (1 for JPEG)
};

// {"status":"ok",["changed":true,]"width":W,"height":H,"frame_id":ID,"datatype":"T",
//  "encoding":"E","bytes_per_pixel":B,"image":"BASE64","frame_width":FW,
//  "frame_height":FH,"stretch":"S","binning":N}, the image's bytes encoded straight into
// the message; FW x FH is the frame's own size, S "minmax" or "percentile".
std::string liveImageMessage(const LiveImageFields& fields, const std::vector<std::uint8_t>& image,
                             bool with_changed);

// The binary form: the length of the JSON header as 4 bytes, little-endian; the header,
// which holds the members of the text message except "image", in the same order; then
// the image's bytes (the JPEG file, or the samples).
std::string binaryLiveImageMessage(const LiveImageFields& fields, const std::vector<std::uint8_t>& image);

}  // namespace vistar::server
