#pragma once
// How the pixels of a camera pixel format are delivered to the server.

#include <cstdint>
#include <optional>
#include <string>

#include "nubra/fnd/data_type.hpp"

namespace vistar::aravis {

struct FrameFormat {
  std::string name;                 // the GenICam pixel format name
  nubra::fnd::DataType data_type;   // of one sample
  int bytes_per_pixel = 1;
  int samples_per_pixel = 1;        // 3 for RGB8 and BGR8, else 1
};

// The delivery of an unpacked pixel format that libvistar_genicam's table knows
// (Mono8/10/12/14/16, Bayer, RGB8, BGR8); nothing for a packed or unknown format,
// whose frames the adapter cannot hand over sample by sample.
std::optional<FrameFormat> frameFormatFor(const std::string& pixel_format);

// True for a packed layout ("Mono12Packed", "Mono10p", ...).
bool isPackedPixelFormat(const std::string& pixel_format);

}  // namespace vistar::aravis
